/*
 * Turns failures of LUT and looks operations into text for the user. An exception pointer is
 * rethrown and caught by reference, then sorted by its dynamic type: reader failures get a
 * translated pattern filled with their values, while the other recognised types use their own
 * texts or a description built for them. Whatever is left falls back to its own description or a
 * general sentence.
 */
#include "LUT/LookFileError.hpp"

#include "Ardenhue/LUTFileError.hpp"
#include "LUT/LookStore.hpp"

#include <QCoreApplication>

#include <array>

namespace kestrune {

namespace {

using ardenhue::LUTFileError;

// The readers' texts, in the order of their cases; each English pattern is its translation key.
constexpr std::array<const char*, 7> readerTexts{
    QT_TRANSLATE_NOOP("LookFileError", "Line %lld has a value that is not a number."),
    QT_TRANSLATE_NOOP("LookFileError", "Expected %lld table rows but found %lld."),
    QT_TRANSLATE_NOOP("LookFileError", "A LUT size of %lld is not supported."),
    QT_TRANSLATE_NOOP("LookFileError", "The file could not be read as text."),
    QT_TRANSLATE_NOOP("LookFileError", "The file has no LUT_3D_SIZE or LUT_1D_SIZE line."),
    QT_TRANSLATE_NOOP("LookFileError",
                      "The image is not a Hald CLUT (its width and height must be a cube number such as 512 or 1728)."),
    QT_TRANSLATE_NOOP("LookFileError", "The LUT\u2019s input range is empty or not a number."),
};

// The pattern of a reader failure with each "%lld" replaced by the next value in decimal.
QString readerMessage(const LUTFileError& error)
{
    // The kind's numeric value is the position in the table, so a new reader kind needs its text
    // at the same place; at() throws for a kind beyond the last entry.
    const auto index = static_cast<std::size_t>(error.kind());
    QString pattern = QCoreApplication::translate("LookFileError", readerTexts.at(index));
    QString result;
    std::size_t next = 0;
    qsizetype from = 0;
    for (;;) {
        // The search runs over the pattern, not the result, so inserted text is not scanned again.
        // With the values 8 and 5, "Expected %lld table rows but found %lld." becomes "Expected 8
        // table rows but found 5." Values go in from left to right, so a translation must keep
        // their order. A placeholder without a value is dropped.
        const qsizetype at = pattern.indexOf(QLatin1String("%lld"), from);
        if (at < 0)
            break;
        result += pattern.mid(from, at - from);
        if (next < error.values().size())
            result += QString::number(static_cast<qlonglong>(error.values()[next++]));
        from = at + 4;
    }
    result += pattern.mid(from);
    return result;
}

} // namespace

LookFileError::LookFileError(std::string extension)
    : extension_(std::move(extension)), what_(text().toStdString())
{
}

LookFileError LookFileError::unsupported(std::string extension) { return LookFileError(std::move(extension)); }

QString LookFileError::text() const
{
    return QCoreApplication::translate(
               "LookFileError", "\u201C.%1\u201D files are not supported. Use .cube files or Hald CLUT images (PNG or TIFF).")
        .arg(QString::fromStdString(extension_));
}

QString LookFileError::message(const std::exception& error)
{
    if (const auto* reader = dynamic_cast<const LUTFileError*>(&error))
        return readerMessage(*reader);
    if (const auto* unsupported = dynamic_cast<const LookFileError*>(&error))
        return unsupported->text();
    if (const auto* failure = dynamic_cast<const LookStore::Failure*>(&error))
        return failure->text();
    // A LookIOError is not a filesystem_error, so it passes this test and keeps its own verb
    // through the last return.
    if (const auto* io = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return QString::fromStdString(LookIOError(LookIOError::Action::read, *io).what());
    return QString::fromUtf8(error.what());
}

QString LookFileError::message(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is not allowed, so no error gives an empty text.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return message(e);
    } catch (...) {
        return QCoreApplication::translate("LookFileError", "An unknown error occurred.");
    }
}

} // namespace kestrune
