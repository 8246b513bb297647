/*
 * Fills counts into a text in one pass from left to right, translating it first when asked.
 * Inserted digits are never searched again.
 */
#include "AppModel/CountText.hpp"

#include <QCoreApplication>

namespace kestrune::CountText {

QString fill(const QString& text, std::initializer_list<std::int64_t> counts)
{
    static const QString placeholder = QStringLiteral("%lld");
    QString result;
    result.reserve(text.size() + 8 * static_cast<qsizetype>(counts.size()));
    qsizetype from = 0;
    for (const std::int64_t count : counts) {
        const qsizetype at = text.indexOf(placeholder, from);
        if (at < 0)
            break;
        // With "%lld of %lld" and the single count 3, `from` becomes 4 and the tail " of %lld" is
        // appended unchanged.
        result += QStringView(text).mid(from, at - from);
        result += QString::number(static_cast<qlonglong>(count));
        from = at + placeholder.size();
    }
    result += QStringView(text).mid(from);
    return result;
}

QString translated(const char* context, const char* key, std::initializer_list<std::int64_t> counts)
{
    return fill(QCoreApplication::translate(context, key), counts);
}

} // namespace kestrune::CountText
