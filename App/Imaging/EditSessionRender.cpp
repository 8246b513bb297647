// Rendering the edit preview in the background, publishing it on the main thread, the debounced
// histogram and colour picking. One serial queue per session runs its renders and picks, since a
// source serves one task at a time; a render request waiting there is replaced by a newer one,
// and a drag frame's render in flight is abandoned when the settled frame is asked for. Once a
// settled frame is rendered and nothing waits, the queue makes the drag cache for its recipe
// ahead (the reduced picture's earlier steps and the colour highlight's work on it, about 50 MB
// for a 1280-pixel picture, kept until a frame that cannot start from it), so that a drag of the
// later steps starts from it with its first frame.
#include "Imaging/EditSession.hpp"

#include "Imaging/BitmapScale.hpp"
#include "Imaging/GeometryStage.hpp"
#include "LUT/LookBaker.hpp"
#include "Platform/ColorSpace.hpp"
#include "Platform/Filters.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageOps.hpp"
#include "Platform/ThreadPool.hpp"
#include "Ardenhue/ColorMath.hpp"

#include <QCoreApplication>
#include <QPromise>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <stop_token>

namespace kestrune {

namespace {

/// A drag renders from a reduction of the decoded picture once its long edge exceeds this...
constexpr double proxyThreshold = 1800;
/// ...to this long edge.
constexpr double proxyEdge = 1280;

// The picture as 8-bit sRGB for drawing, in the screen's own format (0xFFRRGGBB when opaque,
// else premultiplied), so that the canvas draws it without converting it on the main thread.
QImage bitmapFor(const Image& image)
{
    if (image.isEmpty())
        return {};
    QImage bitmap(image.width(), image.height(), QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull())
        return {};
    const auto width = static_cast<std::size_t>(image.width());
    std::atomic<bool> opaque = true;
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the bitmap is written as B, G, R, A bytes");
    parallelForRanges(
        static_cast<std::size_t>(image.height()),
        [&](std::size_t begin, std::size_t end) {
            std::uint32_t alphas = 0xFF000000u;
            for (std::size_t y = begin; y < end; ++y) {
                auto* out = reinterpret_cast<QRgb*>(bitmap.scanLine(static_cast<int>(y)));
                linearToOutput8BGRA(image.row(static_cast<int>(y)), reinterpret_cast<std::uint8_t*>(out), width,
                                    ColorSpace::sRGB);
                std::uint32_t rowAlphas = 0xFF000000u;
                for (std::size_t x = 0; x < width; ++x)
                    rowAlphas &= out[x];
                if ((rowAlphas >> 24) != 0xFF)
                    for (std::size_t x = 0; x < width; ++x)
                        out[x] = qPremultiply(out[x]);
                alphas &= rowAlphas;
            }
            if ((alphas >> 24) != 0xFF)
                opaque.store(false, std::memory_order_relaxed);
        },
        16);
    if (opaque.load())
        bitmap.reinterpretAsFormat(QImage::Format_RGB32);
    return bitmap;
}

// Whether a bitmap of `size` scaled to `fitted` keeps its shape to the pixel (a canvas fits it so),
// and needs scaling at all.
bool fitsShape(QSize fitted, QSize size)
{
    if (fitted.isEmpty() || size.isEmpty() || fitted == size || fitted.width() > 16384 || fitted.height() > 16384)
        return false;
    const double height = double(fitted.width()) * size.height() / size.width();
    const double width = double(fitted.height()) * size.width() / size.height();
    return std::abs(height - fitted.height()) <= 1 || std::abs(width - fitted.width()) <= 1;
}

// Whether two recipes differ in exposure, temperature or tint alone (or not at all).
bool onlyBaseDiffers(EditRecipe a, EditRecipe b)
{
    for (EditRecipe* r : {&a, &b}) {
        r->exposure = 0;
        r->temperature = 0;
        r->tint = 0;
    }
    return a == b;
}

} // namespace

struct EditSession::RenderResult {
    std::uint64_t id = 0;
    std::shared_ptr<RenderEngine::Source> source;
    /// Empty when the decoder gave no picture: nothing is published then.
    std::shared_ptr<const Image> image;
    QImage bitmap;
    // The bitmap scaled to the request's fitted size, when the picture has that shape.
    QImage fitted;
    Size fullSize;
    bool lookMissing = false;
    bool proxy = false;
};

struct EditSession::RenderQueue : std::enable_shared_from_this<EditSession::RenderQueue> {
    struct Request {
        std::uint64_t id = 0;
        std::shared_ptr<RenderEngine::Source> source;
        EditRecipe recipe;
        bool isRAW = false;
        bool proxy = false;
        /// A drag frame's: the render recipe at the drag's start.
        std::optional<EditRecipe> dragStart;
        /// The size the screen draws a fitted picture at, if any.
        QSize fittedSize;
    };

    /// Read and written on the main thread only.
    QPointer<EditSession> session;

    std::mutex mutex;
    std::optional<Request> pending;
    // The settled frame a release asked for, which waits until the drag's last value is shown.
    std::optional<Request> settledNext;
    // How long the last finished drag frame took, ms (none yet: infinite), and the longest a drag
    // frame may take for a release to show the drag's last value from the reduced picture first.
    double lastDragFrameMs = std::numeric_limits<double>::infinity();
    double quickDragFrameMs = 25;
    std::deque<std::function<void()>> jobs;
    bool running = false;
    bool busy = false;
    // The render in flight, if any: whether it is a drag frame, and how to abandon it.
    bool rendering = false;
    bool renderingProxy = false;
    std::stop_source renderStop;
    // After a settled frame, while nothing else waits: the drag cache made ahead for its recipe
    // (waiting, or under way with the recipe it is for), stopped by `renderStop`.
    std::optional<Request> preparation;
    bool preparing = false;
    EditRecipe preparingRecipe;

    // The worker's own: the proxy of the last decoded picture that was reduced, and the drag
    // frames' pictures before the colour highlight, vignette and grain.
    std::weak_ptr<const Image> proxySourceImage;
    std::shared_ptr<const Image> proxyImage;
    RenderEngine::StageCache dragStages;

    void submitRender(Request request)
    {
        std::lock_guard lock(mutex);
        settledNext.reset();
        // The drag cache made ahead is for the frame shown until now: a waiting preparation is
        // dropped, and one under way goes on only for a drag frame that will start from it.
        preparation.reset();
        if (preparing && !(request.proxy && RenderEngine::sameEarlierSteps(request.recipe, preparingRecipe)))
            renderStop.request_stop();
        if (!request.proxy && lastDragFrameMs <= quickDragFrameMs) {
            // A release while drag frames are quick: the drag's last value is shown from the
            // reduced picture first (by the frame waiting, else by the one in flight), and the
            // settled frame follows at most one drag frame later. A frame in flight that a
            // waiting one replaces stops at its next step.
            if (pending && pending->proxy) {
                if (rendering && renderingProxy)
                    renderStop.request_stop();
                settledNext = std::move(request);
                startLocked();
                return;
            }
        } else if (rendering && renderingProxy && !request.proxy) {
            // The settled frame need not wait for a slow drag frame that would be replaced at
            // once: that render stops at its next step and is never shown.
            renderStop.request_stop();
        }
        pending = std::move(request);
        startLocked();
    }

    void submitJob(std::function<void()> job)
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        startLocked();
    }

    // The session is closing: the drag cache made ahead is of no use any more.
    void dropPreparation()
    {
        std::lock_guard lock(mutex);
        preparation.reset();
        if (preparing)
            renderStop.request_stop();
    }

    bool isBusy()
    {
        std::lock_guard lock(mutex);
        return busy || pending.has_value();
    }

    void startLocked()
    {
        busy = true;
        if (running)
            return;
        running = true;
        ThreadPool::shared().submit([self = shared_from_this()] { self->drain(); });
    }

    void drain()
    {
        for (;;) {
            std::optional<Request> request;
            std::function<void()> job;
            std::stop_token stop;
            bool ahead = false;
            {
                std::lock_guard lock(mutex);
                rendering = false;
                preparing = false;
                if (!jobs.empty()) {
                    job = std::move(jobs.front());
                    jobs.pop_front();
                } else if (pending) {
                    request = std::move(pending);
                    pending = std::move(settledNext);
                    settledNext.reset();
                    rendering = true;
                    renderingProxy = request->proxy;
                    renderStop = std::stop_source();
                    stop = renderStop.get_token();
                } else if (preparation) {
                    // Nothing to be shown is queued: the session is idle meanwhile.
                    request = std::move(preparation);
                    preparation.reset();
                    ahead = preparing = true;
                    preparingRecipe = request->recipe;
                    renderStop = std::stop_source();
                    stop = renderStop.get_token();
                    busy = false;
                } else {
                    running = false;
                    busy = false;
                    return;
                }
            }
            if (job) {
                job();
                continue;
            }
            if (ahead) {
                prepareDragStages(*request, stop);
                continue;
            }
            const auto started = std::chrono::steady_clock::now();
            RenderResult result = render(*request, stop);
            if (stop.stop_requested())
                continue; // abandoned: never shown
            if (result.proxy) {
                std::lock_guard lock(mutex);
                lastDragFrameMs =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            }
            // A settled frame of a picture whose drags render from the reduced one (a RAW file is
            // decoded anew for every frame, so nothing could start from it): the first frame of a
            // drag of the colour highlight, vignette or grain starts from the drag cache made now.
            if (!request->proxy && result.image && !request->source->raw) {
                std::lock_guard lock(mutex);
                if (!pending) {
                    Request next = *request;
                    next.proxy = true;
                    next.dragStart.reset();
                    preparation = std::move(next);
                }
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self = shared_from_this(), result = std::move(result)] {
                    if (self->session)
                        self->session->publish(result);
                },
                Qt::QueuedConnection);
        }
    }

    // The picture a drag renders from, when the decoded one is large enough to be reduced:
    // `input` becomes the reduced picture (made once per decoded picture) and `pixelScale` follows.
    bool reduceForDrag(const std::shared_ptr<const Image>& decoded, std::shared_ptr<const Image>& input,
                       double& pixelScale)
    {
        const double edge = std::max(decoded->width(), decoded->height());
        if (!(edge > proxyThreshold))
            return false;
        const double factor = proxyEdge / edge;
        if (proxySourceImage.lock() != decoded || !proxyImage) {
            proxyImage = std::make_shared<const Image>(filters::downsampled(*decoded, factor));
            proxySourceImage = decoded;
        }
        input = proxyImage;
        pixelScale *= factor;
        return true;
    }

    // The drag cache made ahead for a settled frame's recipe, from the reduced picture.
    void prepareDragStages(const Request& request, const std::stop_token& stop)
    {
        dragStages.clear();
        try {
            const RenderEngine& engine = RenderEngine::shared();
            std::shared_ptr<const Image> decoded = engine.decoded(*request.source, request.recipe);
            double pixelScale = request.source->scale;
            std::shared_ptr<const Image> input;
            if (!decoded || !reduceForDrag(decoded, input, pixelScale))
                return;
            const auto look = LookBaker::shared().prepared(request.recipe, request.isRAW, 33);
            engine.prepare(request.recipe, input, request.isRAW, pixelScale, look ? &*look : nullptr, stop, dragStages);
        } catch (const std::exception&) {
            dragStages.clear();
        }
    }

    RenderResult render(const Request& request, const std::stop_token& stop)
    {
        RenderResult result;
        result.id = request.id;
        result.source = request.source;
        result.proxy = request.proxy;
        try {
            const RenderEngine& engine = RenderEngine::shared();
            std::shared_ptr<const Image> decoded = engine.decoded(*request.source, request.recipe);
            if (!decoded)
                return result;
            const EditRecipe& recipe = request.recipe;
            result.lookMissing = recipe.lutHash && !LookBaker::shared().cube(*recipe.lutHash);
            // The frames of a drag of exposure or white balance alone may compose their cube from
            // the kept lattice after the base grade.
            const auto look = LookBaker::shared().prepared(
                recipe, request.isRAW, 33,
                request.proxy && request.dragStart && onlyBaseDiffers(recipe, *request.dragStart)
                    ? LookBaker::Bake::dragFrame
                    : LookBaker::Bake::exact);

            double pixelScale = request.source->scale;
            std::shared_ptr<const Image> input = decoded;
            if (!request.proxy || !reduceForDrag(decoded, input, pixelScale))
                result.proxy = false;
            // Only drag frames keep their earlier steps' picture: a drag of the colour highlight,
            // vignette or grain renders from it, and nothing is kept at full preview size.
            if (!result.proxy)
                dragStages.clear();
            else
                dragStages.setDragStart(request.dragStart);
            result.image = engine.apply(recipe, input, request.isRAW, pixelScale, look ? &*look : nullptr, stop,
                                        result.proxy ? &dragStages : nullptr);
            if (result.image && !stop.stop_requested())
                result.bitmap = bitmapFor(*result.image);
            if (!result.bitmap.isNull() && fitsShape(request.fittedSize, result.bitmap.size()))
                result.fitted = scaledBitmap(result.bitmap, request.fittedSize);
            const Size s = GeometryStage::straightenedSize(request.source->fullSize, recipe.geometry);
            const Rect crop = recipe.geometry.crop;
            result.fullSize = Size{s.width * crop.width(), s.height * crop.height()};
        } catch (const std::exception&) {
            result.image.reset();
        }
        return result;
    }
};

void EditSession::initRenderQueue()
{
    queue_ = std::make_shared<RenderQueue>();
    queue_->session = this;
}

EditSession::~EditSession()
{
    queue_->session = nullptr;
    queue_->dropPreparation();
    // The stack leaves the window's group as it goes.
}

bool EditSession::isRendering() const
{
    return queue_->isBusy();
}

void EditSession::setQuickDragFrameLimit(double ms)
{
    std::lock_guard lock(queue_->mutex);
    queue_->quickDragFrameMs = ms;
}

EditRecipe EditSession::renderRecipe() const { return renderRecipeFor(recipe_); }

EditRecipe EditSession::renderRecipeFor(const EditRecipe& recipe) const
{
    EditRecipe r = previewRecipe_ ? *previewRecipe_ : recipe;
    if (showOriginal_) {
        EditRecipe original;
        original.rawLensCorrection = r.rawLensCorrection;
        original.geometry = r.geometry;
        r = std::move(original);
    }
    if (isCropping_) {
        r.geometry = cropDraft_;
        r.geometry.crop = Rect(0, 0, 1, 1);
    }
    if (isPickingColor_)
        r.colorHighlight.reset();
    return r;
}

void EditSession::rebuild()
{
    const auto& src = renderSource();
    if (!src)
        return;
    RenderQueue::Request request;
    request.id = ++nextRequest_;
    request.source = src;
    request.recipe = renderRecipe();
    request.isRAW = isRAW_;
    request.proxy = dragStart_.has_value();
    request.fittedSize = fittedBitmapSize_;
    if (dragStart_)
        request.dragStart = renderRecipeFor(*dragStart_);
    lastRequestProxy_ = request.proxy;
    queue_->submitRender(std::move(request));
}

void EditSession::publish(const RenderResult& result)
{
    // A frame older than the one shown, or one of a source that is no longer rendered from, is
    // dropped; so is a decode that gave no picture (everything keeps its value).
    if (result.id <= shownRequest_ || result.source != renderSource() || !result.image)
        return;
    shownRequest_ = result.id;
    // The frame replaced is freed on the pool: releasing pictures of many megabytes takes time.
    ThreadPool::shared().submit([old = std::move(displayImage_), oldBitmap = std::move(displayBitmap_),
                                 oldFitted = std::move(displayFittedBitmap_)] {});
    displayImage_ = result.image;
    displayBitmap_ = result.bitmap;
    displayFittedBitmap_ = result.fitted;
    displayIsProxy_ = result.proxy;
    if (isLookMissing_ != result.lookMissing) {
        isLookMissing_ = result.lookMissing;
        emit isLookMissingChanged();
    }
    emit displayImageChanged();
    if (!(displayFullSize_ == result.fullSize)) {
        displayFullSize_ = result.fullSize;
        emit displayFullSizeChanged();
    }
    ++renderGeneration_;
    emit renderGenerationChanged();
    scheduleHistogram();
}

void EditSession::scheduleHistogram()
{
    histogramTimer_.stop();
    ++histogramToken_;
    histogramImage_.reset();
    if (!displayImage_)
        return;
    histogramImage_ = displayImage_;
    histogramTimer_.start();
}

// MARK: Colour picking

int EditSession::pickSide(double longEdge)
{
    return std::max(3, static_cast<int>(std::round(0.004 * longEdge)));
}

namespace {

// How far beyond a pixel the steps after the geometry read, in pixels of the framed picture: the
// blurs are box cascades and erosions of finite width, so a part that reaches this far beyond the
// averaged square renders that square exactly as a whole render does.
int reach(const RenderEngine::Plan& p, double L)
{
    // A Gaussian of sigma s is three box passes of half-width about s each (plus a fractional
    // end weight), so it reads 3s + 3 pixels far.
    const auto blur = [](double sigma) { return 3 * sigma + 3; };
    double m = 2;
    if (p.noiseReduction)
        m += blur(1) + 1;
    if (p.dehaze && *p.dehaze > 0) {
        const double r = std::max(2.0, 0.006 * L);
        m += std::round(r) + 1 + blur(1.5 * r);
    }
    if (p.highlightShadow)
        m += blur(p.highlightShadow->radius);
    if (p.clarity)
        m += blur(*p.clarity > 0 ? std::max(3.0, 0.012 * L) : std::max(1.0, 0.003 * L));
    if (p.sharpen)
        m += blur(p.sharpen->radius);
    return static_cast<int>(std::ceil(m));
}

IntRect pixelRect(const Rect& r)
{
    return IntRect{static_cast<int>(r.minX()), static_cast<int>(r.minY()), static_cast<int>(r.width()),
                   static_cast<int>(r.height())};
}

} // namespace

std::optional<EditSession::Color> EditSession::pickColor(RenderEngine::Source& source, const EditRecipe& recipe,
                                                         bool isRAW, const Point& p)
{
    if (!(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1))
        return std::nullopt;
    EditRecipe sampled = recipe;
    sampled.colorHighlight.reset();
    sampled.vignette = 0;
    sampled.grain = 0;
    const RenderEngine& engine = RenderEngine::shared();
    const std::shared_ptr<const Image> decoded = engine.decoded(source, sampled);
    if (!decoded || decoded->isEmpty())
        return std::nullopt;
    const auto look = LookBaker::shared().prepared(sampled, isRAW, 33);

    // The framed picture's extent e, as the geometry stage makes it: the turned size,
    // straightened and rounded, then the crop's pixel rectangle in it.
    const Geometry& g = sampled.geometry;
    double tw = decoded->width(), th = decoded->height();
    if (((g.quarterTurns % 4) + 4) % 4 % 2 == 1)
        std::swap(tw, th);
    int sw = static_cast<int>(tw), sh = static_cast<int>(th);
    if (g.straighten != 0 && std::isfinite(g.straighten)) {
        const double k = imageops::straightenScale(tw, th, g.straighten);
        sw = static_cast<int>(std::max(1.0, std::round(k * tw)));
        sh = static_cast<int>(std::max(1.0, std::round(k * th)));
    }
    const IntRect framed = GeometryStage::cropRect(g.crop, sw, sh).value_or(IntRect{0, 0, sw, sh});
    const Rect e(0, 0, framed.width, framed.height);
    const double L = std::max(e.width(), e.height());

    const double side = pickSide(L);
    const Rect square =
        Rect(e.minX() + e.width() * p.x - side / 2, e.minY() + e.height() * (1 - p.y) - side / 2, side, side)
            .integral()
            .intersection(e);
    if (square.isEmpty())
        return std::nullopt;

    // Only the part of the framed picture that the square and the stages' reach need is rendered:
    // the geometry with its crop narrowed to that part, then the later steps at the framed
    // picture's long edge.
    const int margin = reach(RenderEngine::plan(sampled, isRAW, source.scale, look.has_value(), L), L);
    const IntRect part = pixelRect(square.insetBy(-margin, -margin).intersection(e));
    Geometry partGeometry = g;
    const double x0 = double(framed.x + part.x) / sw, x1 = double(framed.x + part.maxX()) / sw;
    const double top = 1 - double(framed.y + part.maxY()) / sh, bottom = 1 - double(framed.y + part.y) / sh;
    partGeometry.crop = Rect(x0, top, x1 - x0, bottom - top);
    std::shared_ptr<const Image> partImage = decoded;
    if (!GeometryStage::isIdentity(partGeometry))
        partImage = std::make_shared<const Image>(GeometryStage::apply(partGeometry, *decoded));
    IntRect used = part;
    if (partImage->width() != part.width || partImage->height() != part.height) {
        // Not the part asked for: the whole framed picture instead.
        used = IntRect{0, 0, framed.width, framed.height};
        partImage = GeometryStage::isIdentity(g) ? decoded : std::make_shared<const Image>(GeometryStage::apply(g, *decoded));
        if (partImage->width() != used.width || partImage->height() != used.height)
            return std::nullopt;
    }
    const std::shared_ptr<const Image> image =
        engine.applyToPart(sampled, partImage, isRAW, source.scale, look ? &*look : nullptr, L);
    if (!image || image->isEmpty())
        return std::nullopt;
    const IntRect inPart{static_cast<int>(square.minX()) - used.x + image->extent().x,
                         static_cast<int>(square.minY()) - used.y + image->extent().y, static_cast<int>(square.width()),
                         static_cast<int>(square.height())};
    const std::array<double, 4> mean = filters::areaAverage(*image, inPart);
    Color color;
    for (int c = 0; c < 3; ++c)
        color[c] = std::clamp(ardenhue::ColorMath::linearToSrgb(static_cast<float>(mean[c])), 0.0f, 1.0f);
    return color;
}

void EditSession::runOnSourceQueue(std::function<void()> job)
{
    queue_->submitJob([job = std::move(job)] {
        try {
            job();
        } catch (...) {
            // a job's failure is its own; the queue goes on
        }
    });
}

QFuture<std::optional<EditSession::Color>> EditSession::color(const Point& point)
{
    auto promise = std::make_shared<QPromise<std::optional<Color>>>();
    QFuture<std::optional<Color>> future = promise->future();
    promise->start();
    const auto src = renderSource();
    if (!src) {
        promise->addResult(std::nullopt);
        promise->finish();
        return future;
    }
    queue_->submitJob([promise, src, recipe = recipe_, isRAW = isRAW_, point] {
        std::optional<Color> color;
        try {
            color = pickColor(*src, recipe, isRAW, point);
        } catch (const std::exception&) {
            color.reset();
        }
        promise->addResult(color);
        promise->finish();
    });
    return future;
}

} // namespace kestrune
