/*
 * Builds conditions on photos as immutable trees, then interprets each tree in three ways: as a
 * test on a record in memory, as SQL text with bound values, and as the set of fields it depends
 * on. Factories create leaf nodes, the operators join existing trees by sharing them, and the
 * recursive walkers evaluate, appendSql and collectReads switch on the node kind. Sorting has the
 * same double form, a comparison in memory and a list of ORDER BY terms. The text matching at the
 * end supplies the folding and the natural order which the in-memory side uses.
 */
#include "Library/PhotoPredicate.hpp"

// GCC 12 reports a false "may be used uninitialized" inside std::variant's move of Qt values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "Model/Album.hpp"
#include "Model/Photo.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace kestrune {

// One node of the condition tree; kind decides which other members mean something. compare uses
// field, op and value, textIn uses field and texts, contains uses fields and text, andOp and orOp
// use both children, and notOp uses a alone. A new kind needs a branch in evaluate, appendSql and
// collectReads.
struct PhotoPredicate::Node {
    enum class Kind { all, compare, inAlbum, idIn, textIn, contains, andOp, orOp, notOp };
    Kind kind = Kind::all;
    PhotoField field = PhotoField::id;
    Op op = Op::equal;
    FieldValue value;
    Uuid album;
    std::vector<Uuid> ids;
    std::vector<PhotoField> fields;
    QString text;
    std::vector<QString> texts; // sorted, for textIn
    // Children are const and shared, so one subtree can belong to several predicates and must not
    // change once it is built.
    std::shared_ptr<const Node> a, b;
};

using Node = PhotoPredicate::Node;

// A default Node has kind all, so a default predicate matches every photo and node_ is set. The
// methods dereference node_ without a test, so a moved-from predicate must be assigned again
// before use.
PhotoPredicate::PhotoPredicate() : node_(std::make_shared<Node>()) {}

PhotoPredicate PhotoPredicate::compare(PhotoField field, Op op, FieldValue value)
{
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::compare;
    n->field = field;
    n->op = op;
    n->value = std::move(value);
    return PhotoPredicate(std::move(n));
}

PhotoPredicate PhotoPredicate::inAlbum(const Uuid& album)
{
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::inAlbum;
    n->album = album;
    return PhotoPredicate(std::move(n));
}

PhotoPredicate PhotoPredicate::idIn(std::vector<Uuid> ids)
{
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::idIn;
    n->ids = std::move(ids);
    return PhotoPredicate(std::move(n));
}

PhotoPredicate PhotoPredicate::textIn(PhotoField field, std::vector<QString> values)
{
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::textIn;
    n->field = field;
    // evaluate looks values up with std::binary_search, which needs this order. Removing
    // duplicates also keeps the JSON list of the SQL form short.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    n->texts = std::move(values);
    return PhotoPredicate(std::move(n));
}

PhotoPredicate PhotoPredicate::contains(std::vector<PhotoField> fields, const QString& text)
{
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::contains;
    // Fields of other kinds are dropped here, before either form is made. Otherwise SQL would join
    // a number in as text, while evaluate adds only QString values.
    std::erase_if(fields, [](PhotoField f) { return fieldKind(f) != FieldKind::text; });
    n->fields = std::move(fields);
    n->text = text;
    return PhotoPredicate(std::move(n));
}

static PhotoPredicate::Node combined(Node::Kind kind, std::shared_ptr<const Node> a, std::shared_ptr<const Node> b)
{
    Node n;
    n.kind = kind;
    n.a = std::move(a);
    n.b = std::move(b);
    return n;
}

// A predicate that matches everything is neutral in a conjunction, so the other operand is
// returned with its node shared and no new node is made. Conditions can therefore be gathered in a
// loop that starts from all().
PhotoPredicate operator&&(const PhotoPredicate& a, const PhotoPredicate& b)
{
    if (a.isAll())
        return b;
    if (b.isAll())
        return a;
    return PhotoPredicate(std::make_shared<Node>(combined(Node::Kind::andOp, a.node_, b.node_)));
}

// A predicate that matches everything absorbs the other operand, so the result is again the plain
// all node and isAll() still recognizes it.
PhotoPredicate operator||(const PhotoPredicate& a, const PhotoPredicate& b)
{
    if (a.isAll() || b.isAll())
        return PhotoPredicate();
    return PhotoPredicate(std::make_shared<Node>(combined(Node::Kind::orOp, a.node_, b.node_)));
}

// The second child stays null, so walkers must not follow b for notOp. Negating all() gives a
// notOp node over an all node, which matches nothing and for which isAll() is false.
PhotoPredicate operator!(const PhotoPredicate& a)
{
    return PhotoPredicate(std::make_shared<Node>(combined(Node::Kind::notOp, a.node_, nullptr)));
}

bool PhotoPredicate::isAll() const { return node_->kind == Node::Kind::all; }

// ---- in-memory evaluation -------------------------------------------------------------------

namespace {

// The value as SQLite stores it: booleans and dates as integers, identifiers as text.
FieldValue storedForm(const FieldValue& v)
{
    if (auto b = std::get_if<bool>(&v))
        return std::int64_t(*b ? 1 : 0);
    if (auto d = std::get_if<QDateTime>(&v))
        return std::int64_t(d->toMSecsSinceEpoch());
    if (auto u = std::get_if<Uuid>(&v))
        return QString::fromStdString(u->toString());
    return v;
}

// Expects a value that went through storedForm. A bool, date or Uuid would land in rank 3, where
// compareStored asks for a QByteArray and std::get would throw.
int classRank(const FieldValue& v)
{
    if (std::holds_alternative<std::monostate>(v))
        return 0;
    if (std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v))
        return 1;
    if (std::holds_alternative<QString>(v))
        return 2;
    return 3;
}

// SQLite's ordering of stored values: NULL < numbers < text (binary) < blobs.
int compareStored(const FieldValue& x, const FieldValue& y)
{
    const int rx = classRank(x), ry = classRank(y);
    if (rx != ry)
        return rx < ry ? -1 : 1;
    switch (rx) {
    case 0:
        return 0;
    case 1: {
        auto ix = std::get_if<std::int64_t>(&x), iy = std::get_if<std::int64_t>(&y);
        // Two integers are compared as integers because double is exact only up to 2^53:
        // 9007199254740992 and 9007199254740993 would become equal. Only a mixed pair, or two
        // doubles, is compared as double.
        if (ix && iy)
            return *ix < *iy ? -1 : (*ix > *iy ? 1 : 0);
        const double dx = ix ? double(*ix) : std::get<double>(x);
        const double dy = iy ? double(*iy) : std::get<double>(y);
        return dx < dy ? -1 : (dx > dy ? 1 : 0);
    }
    case 2: {
        // UTF-8 bytes sort by code point, whereas QString compares UTF-16 units. U+FFFD sorts
        // before U+1F600 here (EF before F0), but as UTF-16 it would sort after it (FFFD against
        // D83D).
        const QByteArray a = std::get<QString>(x).toUtf8(), b = std::get<QString>(y).toUtf8();
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    default: {
        const QByteArray& a = std::get<QByteArray>(x);
        const QByteArray& b = std::get<QByteArray>(y);
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    }
}

// Walks the tree recursively for one photo; and and or stop at the first child that settles the
// result, so the right child may not be read at all.
bool evaluate(const Node& n, Photo& photo)
{
    switch (n.kind) {
    case Node::Kind::all:
        return true;
    case Node::Kind::compare: {
        const FieldValue have = storedForm(photo.value(n.field));
        const FieldValue want = storedForm(n.value);
        const bool haveAbsent = std::holds_alternative<std::monostate>(have);
        const bool wantAbsent = std::holds_alternative<std::monostate>(want);
        // Equality treats absence as a value, like IS in SQL: absent equals absent, and notEqual
        // is the exact opposite, so an absent property is notEqual to any present value.
        if (n.op == PhotoPredicate::Op::equal)
            return haveAbsent == wantAbsent && compareStored(have, want) == 0;
        if (n.op == PhotoPredicate::Op::notEqual)
            return !(haveAbsent == wantAbsent && compareStored(have, want) == 0);
        // Without this test an absent property would count as less than every value, since
        // classRank puts it lowest.
        if (haveAbsent || wantAbsent)
            return false;
        const int c = compareStored(have, want);
        switch (n.op) {
        case PhotoPredicate::Op::less: return c < 0;
        case PhotoPredicate::Op::lessOrEqual: return c <= 0;
        case PhotoPredicate::Op::greater: return c > 0;
        case PhotoPredicate::Op::greaterOrEqual: return c >= 0;
        default: return false;
        }
    }
    case Node::Kind::inAlbum: {
        const auto albums = photo.albums();
        return std::any_of(albums.begin(), albums.end(), [&](Album* a) { return a->id() == n.album; });
    }
    case Node::Kind::idIn:
        return std::find(n.ids.begin(), n.ids.end(), photo.id()) != n.ids.end();
    case Node::Kind::textIn: {
        const FieldValue v = photo.value(n.field);
        // An absent property or one that holds no QString gives a null pointer and so no match.
        const auto s = std::get_if<QString>(&v);
        return s && std::binary_search(n.texts.begin(), n.texts.end(), *s);
    }
    case Node::Kind::contains: {
        QString joined;
        for (std::size_t i = 0; i < n.fields.size(); ++i) {
            // The separator is added even when a field is absent, as in the SQL expression: "ab",
            // absent, "cd" joins to "ab" and "cd" with two spaces between. A search text can also
            // span fields, so "b c" is found in "ab" followed by "cd".
            if (i)
                joined += QLatin1Char(' ');
            const FieldValue v = photo.value(n.fields[i]);
            if (auto s = std::get_if<QString>(&v))
                joined += *s;
        }
        return textmatch::contains(joined, n.text);
    }
    case Node::Kind::andOp:
        return evaluate(*n.a, photo) && evaluate(*n.b, photo);
    case Node::Kind::orOp:
        return evaluate(*n.a, photo) || evaluate(*n.b, photo);
    case Node::Kind::notOp:
        return !evaluate(*n.a, photo);
    }
    return false;
}

// Appends the condition for one subtree. Each branch pushes its values in the order in which it
// writes their placeholders, and the left child is written completely before the right one, so
// positions in bindings stay in step with the text. Compound conditions are put in parentheses,
// which keeps the grouping of the tree, as in ((photos.x >= ?) AND (NOT (photos.y IS ?))).
void appendSql(const Node& n, std::string& out, std::vector<FieldValue>& bindings)
{
    switch (n.kind) {
    case Node::Kind::all:
        out += "1";
        return;
    case Node::Kind::compare: {
        const std::string column = std::string("photos.") + fieldName(n.field);
        const bool absent = std::holds_alternative<std::monostate>(n.value);
        // An absent value is written into the SQL text itself, so this branch has no placeholder
        // and must push no binding. An ordering against it becomes the constant 0.
        if (absent) {
            if (n.op == PhotoPredicate::Op::equal)
                out += "(" + column + " IS NULL)";
            else if (n.op == PhotoPredicate::Op::notEqual)
                out += "(" + column + " IS NOT NULL)";
            else
                out += "0";
            return;
        }
        const char* op = "=";
        switch (n.op) {
        // IS and IS NOT give 0 or 1 even when the column is NULL. With = and != the result would
        // be NULL, and rows with an absent property would be lost from a notEqual condition.
        case PhotoPredicate::Op::equal: op = " IS "; break;
        case PhotoPredicate::Op::notEqual: op = " IS NOT "; break;
        case PhotoPredicate::Op::less: op = " < "; break;
        case PhotoPredicate::Op::lessOrEqual: op = " <= "; break;
        case PhotoPredicate::Op::greater: op = " > "; break;
        case PhotoPredicate::Op::greaterOrEqual: op = " >= "; break;
        }
        out += "(" + column + op + "?)";
        bindings.push_back(n.value);
        return;
    }
    case Node::Kind::inAlbum:
        // Ids are matched in either case (a catalog written by another tool may store them in
        // lower case); the link row holds the same text as its photo row.
        out += "EXISTS (SELECT 1 FROM photo_albums WHERE photo_albums.photo_id = photos.id "
               "AND photo_albums.album_id IN (?, lower(?)))";
        // The SQL has two placeholders for the album, one used as it is and one passed through
        // lower(), so the value is pushed twice.
        bindings.push_back(n.album);
        bindings.push_back(n.album);
        return;
    case Node::Kind::idIn: {
        if (n.ids.empty()) {
            out += "0";
            return;
        }
        // Each identifier is listed as toString gives it and in lower case, so three identifiers
        // make six array entries but still only one bound parameter. json_each turns the array
        // back into rows.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& id : n.ids) {
            const std::string text = id.toString();
            list.push_back(text);
            list.push_back(QString::fromStdString(text).toLower().toStdString());
        }
        out += "(photos.id IN (SELECT value FROM json_each(?)))";
        bindings.push_back(QString::fromStdString(list.dump()));
        return;
    }
    case Node::Kind::textIn: {
        if (n.texts.empty()) {
            out += "0";
            return;
        }
        nlohmann::json list = nlohmann::json::array();
        for (const auto& text : n.texts)
            list.push_back(text.toStdString());
        out += std::string("(photos.") + fieldName(n.field) + " IN (SELECT value FROM json_each(?)))";
        bindings.push_back(QString::fromStdString(list.dump()));
        return;
    }
    case Node::Kind::contains: {
        out += "kestrune_contains(";
        if (n.fields.empty())
            out += "''";
        for (std::size_t i = 0; i < n.fields.size(); ++i) {
            if (i)
                out += " || ' ' || ";
            // In SQL, joining NULL with text gives NULL, so one absent field would wipe out the
            // whole text without coalesce. Two fields give coalesce(photos.x, '') || ' ' ||
            // coalesce(photos.y, '') as the first argument.
            out += std::string("coalesce(photos.") + fieldName(n.fields[i]) + ", '')";
        }
        out += ", ?)";
        bindings.push_back(n.text);
        return;
    }
    case Node::Kind::andOp:
    case Node::Kind::orOp:
        out += "(";
        appendSql(*n.a, out, bindings);
        out += n.kind == Node::Kind::andOp ? " AND " : " OR ";
        appendSql(*n.b, out, bindings);
        out += ")";
        return;
    case Node::Kind::notOp:
        out += "(NOT ";
        appendSql(*n.a, out, bindings);
        out += ")";
        return;
    }
}

// Adds to out without clearing it, so the sets of both children merge. Negation changes the
// outcome but not what is read. inAlbum sets the albums flag because links are not a field, and
// idIn adds nothing because an identifier does not change.
void collectReads(const Node& n, PhotoFieldSet& out)
{
    switch (n.kind) {
    case Node::Kind::all:
    case Node::Kind::idIn: return;
    case Node::Kind::compare:
    case Node::Kind::textIn: out |= n.field; return;
    case Node::Kind::inAlbum: out.albums = true; return;
    case Node::Kind::contains:
        for (PhotoField field : n.fields)
            out |= field;
        return;
    case Node::Kind::andOp:
    case Node::Kind::orOp:
        collectReads(*n.a, out);
        collectReads(*n.b, out);
        return;
    case Node::Kind::notOp: collectReads(*n.a, out); return;
    }
}

} // namespace

bool PhotoPredicate::matches(Photo& photo) const { return evaluate(*node_, photo); }

PhotoFieldSet PhotoPredicate::reads() const
{
    PhotoFieldSet out;
    collectReads(*node_, out);
    return out;
}

PhotoFieldSet PhotoFetch::reads() const
{
    PhotoFieldSet out = predicate.reads();
    // Sort keys count too: a change to one can move a photo within the result, or across the
    // limit, although the predicate still matches it.
    for (const auto& key : sort)
        out |= key.field;
    return out;
}

// Values are appended after what bindings already holds, so a caller can bind parameters of an
// earlier part of the statement first.
std::string PhotoPredicate::sql(std::vector<FieldValue>& bindings) const
{
    std::string out;
    appendSql(*node_, out, bindings);
    return out;
}

namespace {

// Needs only operator<. Values of which neither is less, including a NaN against any number, come
// out as 0.
template <class T>
int threeWay(const T& x, const T& y)
{
    return x < y ? -1 : (y < x ? 1 : 0);
}

// Absent values come first, as NULL does in the store's order.
template <class T>
int compareOrdered(const T& x, const T& y)
{
    return threeWay(x, y);
}
// Chosen for optional members as the more specialized template. If one side is absent, a present x
// gives 1 and a present y gives -1; two absent values tie and leave the decision to the next key.
template <class T>
int compareOrdered(const std::optional<T>& x, const std::optional<T>& y)
{
    if (!x || !y)
        return x ? 1 : (y ? -1 : 0);
    return threeWay(*x, *y);
}
// Compares instants in milliseconds, the same integer that storedForm produces, so the time zone
// of a QDateTime has no influence.
int compareDate(const QDateTime& x, const QDateTime& y) { return threeWay(x.toMSecsSinceEpoch(), y.toMSecsSinceEpoch()); }
int compareDate(const std::optional<QDateTime>& x, const std::optional<QDateTime>& y)
{
    if (!x || !y)
        return x ? 1 : (y ? -1 : 0);
    return compareDate(*x, *y);
}
int compareText(const QString& x, const QString& y) { return textmatch::naturalCompare(QStringView(x), QStringView(y)); }
int compareText(const std::optional<QString>& x, const std::optional<QString>& y)
{
    if (!x || !y)
        return x ? 1 : (y ? -1 : 0);
    return compareText(*x, *y);
}

// Picks the comparison for each field. orderBySql adds the natural collation to fields whose
// fieldKind is text, so a field's branch here has to agree with its kind or the two orders drift
// apart. A value outside the enumeration counts as a tie.
int compareField(const PhotoValues& a, const PhotoValues& b, PhotoField field)
{
    switch (field) {
    case PhotoField::id: return compareOrdered(a.id, b.id);
    case PhotoField::fileName: return compareText(a.fileName, b.fileName);
    case PhotoField::relativePath: return compareText(a.relativePath, b.relativePath);
    case PhotoField::bookmark: return compareOrdered(a.bookmark, b.bookmark);
    case PhotoField::pairedRelativePath: return compareText(a.pairedRelativePath, b.pairedRelativePath);
    case PhotoField::contentType: return compareText(a.contentType, b.contentType);
    case PhotoField::isRAW: return compareOrdered(a.isRAW, b.isRAW);
    case PhotoField::fileSize: return compareOrdered(a.fileSize, b.fileSize);
    case PhotoField::pixelWidth: return compareOrdered(a.pixelWidth, b.pixelWidth);
    case PhotoField::pixelHeight: return compareOrdered(a.pixelHeight, b.pixelHeight);
    case PhotoField::captureDate: return compareDate(a.captureDate, b.captureDate);
    case PhotoField::sortDate: return compareDate(a.sortDate, b.sortDate);
    case PhotoField::importDate: return compareDate(a.importDate, b.importDate);
    case PhotoField::importBatch: return compareOrdered(a.importBatch, b.importBatch);
    case PhotoField::cameraMake: return compareText(a.cameraMake, b.cameraMake);
    case PhotoField::cameraModel: return compareText(a.cameraModel, b.cameraModel);
    case PhotoField::lensModel: return compareText(a.lensModel, b.lensModel);
    case PhotoField::iso: return compareOrdered(a.iso, b.iso);
    case PhotoField::exposureTime: return compareOrdered(a.exposureTime, b.exposureTime);
    case PhotoField::fNumber: return compareOrdered(a.fNumber, b.fNumber);
    case PhotoField::focalLength: return compareOrdered(a.focalLength, b.focalLength);
    case PhotoField::latitude: return compareOrdered(a.latitude, b.latitude);
    case PhotoField::longitude: return compareOrdered(a.longitude, b.longitude);
    case PhotoField::rating: return compareOrdered(a.rating, b.rating);
    case PhotoField::flag: return compareOrdered(a.flag, b.flag);
    case PhotoField::isFavorite: return compareOrdered(a.isFavorite, b.isFavorite);
    case PhotoField::colorLabel: return compareOrdered(a.colorLabel, b.colorLabel);
    case PhotoField::isTrashed: return compareOrdered(a.isTrashed, b.isTrashed);
    case PhotoField::trashedDate: return compareDate(a.trashedDate, b.trashedDate);
    case PhotoField::recipeData: return compareOrdered(a.recipeData, b.recipeData);
    case PhotoField::editDate: return compareDate(a.editDate, b.editDate);
    case PhotoField::editVersion: return compareOrdered(a.editVersion, b.editVersion);
    case PhotoField::fingerprint: return compareText(a.fingerprint, b.fingerprint);
    }
    return 0;
}

} // namespace

// The first key that differs decides. A descending key flips the sign, which also moves absent
// values to the end, while the final tie break by identifier stays ascending whatever the keys
// say. The result is 0 only for equal identifiers.
int comparePhotos(const PhotoValues& a, const PhotoValues& b, const std::vector<PhotoSortKey>& keys)
{
    for (const auto& key : keys) {
        const int c = compareField(a, b, key.field);
        if (c != 0)
            return key.ascending ? c : -c;
    }
    return threeWay(a.id, b.id);
}

// Each key leaves a trailing comma that the identifier term completes, so an empty key list still
// yields a valid "photos.id ASC". COLLATE has to stand before the direction.
std::string orderBySql(const std::vector<PhotoSortKey>& keys)
{
    std::string out;
    for (const auto& key : keys) {
        out += std::string("photos.") + fieldName(key.field);
        if (fieldKind(key.field) == FieldKind::text)
            out += " COLLATE kestrune_natural";
        out += key.ascending ? " ASC, " : " DESC, ";
    }
    return out + "photos.id ASC";
}

// ---- text matching --------------------------------------------------------------------------

namespace textmatch {

namespace {

// Narrows a half-open range from both ends. For two spaces, "a" and one space it stops at begin 2
// and end 3 and copies one character; for blank text begin meets end and the result is empty.
template <typename Blank>
QString trimmedOf(const QString& text, Blank blank)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString trimmedSpacesAndTabs(const QString& text)
{
    return trimmedOf(text, [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

QString trimmedSpaceSeparators(const QString& text)
{
    return trimmedOf(text, [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; });
}

// Decomposition splits é into e and a combining mark, and dropping marks leaves e. The marks can
// be removed only after that split. A letter without a decomposition, such as ø, stays distinct
// from o.
QString folded(QStringView text)
{
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (!c.isMark())
            out += c;
    return out.toCaseFolded();
}

bool contains(QStringView haystack, QStringView needle)
{
    if (needle.isEmpty())
        return true;
    // Both sides must be folded alike. A needle made only of combining marks folds to empty text
    // and is then found everywhere.
    return folded(haystack).contains(folded(needle));
}

namespace {

// Code points of UTF-8 text (invalid bytes stand for themselves).
struct Utf8Source {
    std::string_view s;
    std::size_t i = 0;
    bool atEnd() const { return i >= s.size(); }
    char32_t peek() const
    {
        std::size_t j = i;
        return decode(j);
    }
    char32_t next() { return decode(i); }
    // Reads one code point at the given position and moves it on; the caller checks atEnd first.
    // The bytes C3 A9 give extra 1, then C3 & 1F = 3, and 3 << 6 | 29 = E9, which is é. On a
    // broken or cut-off sequence only the lead byte is consumed, so the following bytes are read
    // again on their own and the position still advances.
    char32_t decode(std::size_t& at) const
    {
        const unsigned char c = static_cast<unsigned char>(s[at]);
        if (c < 0xC0) {
            ++at;
            return c;
        }
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        char32_t cp = c & (0x3F >> extra);
        std::size_t j = at + 1;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
                ++at;
                return c;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
        }
        at = j;
        return cp;
    }
};

// Code points of UTF-16 text (a lone surrogate stands for itself).
struct Utf16Source {
    QStringView s;
    qsizetype i = 0;
    bool atEnd() const { return i >= s.size(); }
    char32_t peek() const
    {
        qsizetype j = i;
        return decode(j);
    }
    char32_t next() { return decode(i); }
    char32_t decode(qsizetype& at) const
    {
        const QChar c = s[at++];
        // The bound is tested before the second unit is read, so a high surrogate at the end of
        // the text is returned alone. D83D followed by DE00 gives 1F600.
        if (c.isHighSurrogate() && at < s.size() && s[at].isLowSurrogate())
            return QChar::surrogateToUcs4(c, s[at++]);
        return c.unicode();
    }
};

// The letter without case or accent, for comparing.
char32_t base(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    // Only canonical decompositions are followed, and only their first code point is kept: É
    // becomes E and is then folded to e. Compatibility forms, such as a superscript two, keep
    // their own code point.
    if (QChar::decompositionTag(cp) == QChar::Canonical) {
        const QString d = QChar::decomposition(cp);
        if (!d.isEmpty())
            cp = d.at(0).isHighSurrogate() && d.size() > 1 ? QChar::surrogateToUcs4(d.at(0), d.at(1)) : d.at(0).unicode();
    }
    return QChar::toCaseFolded(cp);
}

// Only ASCII digits form numbers, which also makes the narrowing to char in naturalCompareSources
// lossless.
bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Takes both cursors by value, so the copies in startA and startB can rewind to the beginning. The
// first pass compares numbers by value and letters by base(); the second runs only if the first
// finds no difference.
template <class Source>
int naturalCompareSources(Source a, Source b)
{
    const Source startA = a, startB = b;
    while (!a.atEnd() && !b.atEnd()) {
        if (isDigit(a.peek()) && isDigit(b.peek())) {
            // Leading zeros are skipped, then the longer digit run is the larger number and equal
            // lengths compare as text. "9" against "10" is decided by length 1 < 2, and "007"
            // equals "7" for now. Keeping digits as strings means that long runs cannot overflow.
            // A run of zeros leaves an empty string, which is the value zero.
            while (!a.atEnd() && a.peek() == '0')
                a.next();
            while (!b.atEnd() && b.peek() == '0')
                b.next();
            std::string da, db;
            while (!a.atEnd() && isDigit(a.peek()))
                da += char(a.next());
            while (!b.atEnd() && isDigit(b.peek()))
                db += char(b.next());
            if (da.size() != db.size())
                return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0)
                return c < 0 ? -1 : 1;
            continue;
        }
        const char32_t ca = base(a.next()), cb = base(b.next());
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // At most one side has text left here, and the one that ended is a prefix and comes first, so
    // "a" sorts before "ab".
    if (!a.atEnd() || !b.atEnd())
        return !a.atEnd() ? 1 : -1;
    // Equal but for case, accents or leading zeros: the exact code points decide.
    a = startA;
    b = startB;
    while (!a.atEnd() && !b.atEnd()) {
        const char32_t ca = a.next(), cb = b.next();
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // Zero is returned only for identical code points, so texts that differ merely in case still
    // have a fixed order: "Img" comes before "img" because 73 < 105.
    return a.atEnd() == b.atEnd() ? 0 : (a.atEnd() ? -1 : 1);
}

} // namespace

// Both overloads run the same algorithm on code points, so well-formed text gets the same order
// from UTF-8 as from UTF-16.
int naturalCompare(std::string_view a, std::string_view b) { return naturalCompareSources(Utf8Source{a}, Utf8Source{b}); }

int naturalCompare(QStringView a, QStringView b) { return naturalCompareSources(Utf16Source{a}, Utf16Source{b}); }

} // namespace textmatch
} // namespace kestrune
