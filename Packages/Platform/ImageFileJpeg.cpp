// JPEG files through libjpeg(-turbo): properties from the header and its markers, and decodes
// that reduce by DCT scaling when the sink asks for a small picture.

#include "Platform/ImageFileCodecs.hpp"

#include "Platform/ThreadPool.hpp"

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <future>

namespace kestrune::imagefile::detail {

namespace {

struct JpegState {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr mgr{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool truncated = false;
    bool created = false;
    FILE* file = nullptr;
    ImageProperties properties;
    std::vector<std::uint8_t> bands[2];
    std::future<void> pending; // conversion of the previous band, overlapping the next decode
    bool cmyk = false;
    ~JpegState()
    {
        if (pending.valid())
            pending.wait();
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

void jpegErrorExit(j_common_ptr cinfo)
{
    auto* state = reinterpret_cast<JpegState*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

void jpegEmit(j_common_ptr cinfo, int level)
{
    if (level < 0) {
        auto* state = reinterpret_cast<JpegState*>(cinfo->client_data);
        if (cinfo->err->msg_code == JWRN_JPEG_EOF)
            state->truncated = true;
        cinfo->err->num_warnings++;
    }
}

void jpegProgress(j_common_ptr cinfo)
{
    // Progressive files with thousands of scans take minutes to decode: refuse them.
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > 300) {
        cinfo->err->msg_code = JERR_BAD_PROGRESSION;
        (*cinfo->err->error_exit)(cinfo);
    }
}

// Runs inside the setjmp frame: no objects with destructors are created here.
bool jpegRun(JpegState& s, RowSink* sink)
{
    if (setjmp(s.jump))
        return false;
    jpeg_create_decompress(&s.cinfo);
    s.created = true;
    s.cinfo.client_data = &s;
    s.progress.progress_monitor = jpegProgress;
    s.cinfo.progress = &s.progress;
    jpeg_stdio_src(&s.cinfo, s.file);
    jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&s.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&s.cinfo, TRUE);
    s.properties.format = ImageFormat::jpeg;
    s.properties.pixelWidth = static_cast<int>(s.cinfo.image_width);
    s.properties.pixelHeight = static_cast<int>(s.cinfo.image_height);
    for (jpeg_saved_marker_ptr m = s.cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            s.properties.orientation = exifOrientation({m->data, m->data_length});
            break;
        }
    }
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(&s.cinfo, &icc, &iccLength) && icc) {
        s.properties.iccProfile.assign(icc, icc + iccLength);
        std::free(icc);
    }
    s.cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
    if (!sink)
        return true;
    if (s.cmyk)
        return true; // the caller reports it
    checkSize(s.cinfo.image_width, s.cinfo.image_height);
    s.cinfo.out_color_space = JCS_EXT_RGBA;
    const int minimum = sink->minimumLongEdge();
    if (minimum > 0) {
        const unsigned longEdge = std::max(s.cinfo.image_width, s.cinfo.image_height);
        unsigned num = 8;
        for (unsigned n = 1; n <= 8; ++n) {
            if ((longEdge * n + 7) / 8 >= static_cast<unsigned>(minimum)) {
                num = n;
                break;
            }
        }
        s.cinfo.scale_num = num;
        s.cinfo.scale_denom = 8;
        s.cinfo.dct_method = JDCT_ISLOW;
        // The picture is filtered down afterwards, so plain chroma upsampling is enough.
        s.cinfo.do_fancy_upsampling = FALSE;
    }
    jpeg_start_decompress(&s.cinfo);
    const int width = static_cast<int>(s.cinfo.output_width);
    const int height = static_cast<int>(s.cinfo.output_height);
    if (minimum > 0)
        sink->setDecodedExtent(s.cinfo.image_width * static_cast<double>(s.cinfo.scale_num) / s.cinfo.scale_denom,
                               s.cinfo.image_height * static_cast<double>(s.cinfo.scale_num) / s.cinfo.scale_denom);
    sink->start(s.properties, width, height, false);
    // On a pool worker, waiting for another pool job could wait forever when every worker is
    // itself decoding; with one processor the overlap gains nothing. Converting inline, a smaller
    // band is still in the cache when it is converted.
    const bool inlineConversion = sink->convertsInline() || ThreadPool::shared().isWorkerThread() || ThreadPool::usableProcessors() == 1;
    const int bandRows = inlineConversion ? 16 : 64;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    s.bands[0].resize(stride * static_cast<std::size_t>(bandRows));
    s.bands[1].resize(stride * static_cast<std::size_t>(bandRows));
    JSAMPROW rowPointers[64];
    int which = 0;
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        const int first = static_cast<int>(s.cinfo.output_scanline);
        const int want = std::min(bandRows, height - first);
        std::uint8_t* band = s.bands[which].data();
        int got = 0;
        while (got < want) {
            for (int i = got; i < want; ++i)
                rowPointers[i] = band + static_cast<std::size_t>(i) * stride;
            const JDIMENSION n = jpeg_read_scanlines(&s.cinfo, rowPointers + got, static_cast<JDIMENSION>(want - got));
            if (n == 0)
                break;
            got += static_cast<int>(n);
        }
        if (s.truncated || got == 0)
            return false;
        // The previous band must be converted before this one is handed on (and before its
        // buffer is refilled); its exception, if any, surfaces here.
        if (s.pending.valid())
            s.pending.get();
        if (inlineConversion) {
            sink->rows(band, stride, first, got);
        } else {
            s.pending = ThreadPool::shared().async([sink, band, stride, first, got] { sink->rows(band, stride, first, got); });
        }
        which = 1 - which;
    }
    if (s.pending.valid())
        s.pending.get();
    jpeg_finish_decompress(&s.cinfo);
    return !s.truncated;
}

} // namespace

ImageProperties decodeJPEG(const std::filesystem::path& path, RowSink* sink)
{
    FilePtr file = openFile(path);
    // libjpeg reads 4 KiB at a time; a larger stream buffer turns that into one system call per
    // 256 KiB when the whole file is read.
    if (sink)
        std::setvbuf(file.get(), nullptr, _IOFBF, 256 << 10);
    auto state = std::make_unique<JpegState>();
    state->file = file.get();
    state->cinfo.err = jpeg_std_error(&state->mgr);
    state->mgr.error_exit = jpegErrorExit;
    state->mgr.emit_message = jpegEmit;
    if (!jpegRun(*state, sink)) {
        if (state->truncated)
            fail(Kind::corrupt, "The JPEG file is truncated.");
        fail(Kind::corrupt, std::string("The JPEG file is damaged: ") + state->message);
    }
    if (sink && state->cmyk)
        fail(Kind::unsupported, "CMYK JPEG files are not supported.");
    return state->properties;
}

} // namespace kestrune::imagefile::detail
