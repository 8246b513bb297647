#include "Library/CatalogStore.hpp"

#include "Library/PhotoPredicate.hpp"
#include "Platform/Files.hpp"

#include <sqlite3.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrune {

namespace {

// "KEST" in the database header marks a catalog of this application.
constexpr std::uint32_t applicationId = 0x4B455354;
constexpr int schemaVersion = 1;

const char* const photoColumns[] = {
    "id TEXT NOT NULL UNIQUE",
    "fileName TEXT NOT NULL",
    "relativePath TEXT",
    "bookmark BLOB",
    "pairedRelativePath TEXT",
    "contentType TEXT NOT NULL",
    "isRAW INTEGER NOT NULL",
    "fileSize INTEGER NOT NULL",
    "pixelWidth INTEGER NOT NULL",
    "pixelHeight INTEGER NOT NULL",
    "captureDate INTEGER",
    "sortDate INTEGER NOT NULL",
    "importDate INTEGER NOT NULL",
    "importBatch TEXT",
    "cameraMake TEXT",
    "cameraModel TEXT",
    "lensModel TEXT",
    "iso INTEGER",
    "exposureTime REAL",
    "fNumber REAL",
    "focalLength REAL",
    "latitude REAL",
    "longitude REAL",
    "rating INTEGER NOT NULL",
    "flag INTEGER NOT NULL",
    "isFavorite INTEGER NOT NULL",
    "colorLabel INTEGER NOT NULL",
    "isTrashed INTEGER NOT NULL",
    "trashedDate INTEGER",
    "recipeData BLOB",
    "editDate INTEGER",
    "editVersion INTEGER NOT NULL",
    "fingerprint TEXT NOT NULL",
};
static_assert(std::size(photoColumns) == photoFieldCount);

std::string quoted(const fs::path& file) { return "“" + file.filename().string() + "”"; }

std::uint32_t bigEndian(const std::string& bytes, std::size_t offset)
{
    return (std::uint32_t(static_cast<unsigned char>(bytes[offset])) << 24)
        | (std::uint32_t(static_cast<unsigned char>(bytes[offset + 1])) << 16)
        | (std::uint32_t(static_cast<unsigned char>(bytes[offset + 2])) << 8)
        | std::uint32_t(static_cast<unsigned char>(bytes[offset + 3]));
}

void containsFunction(sqlite3_context* context, int, sqlite3_value** values)
{
    auto text = [](sqlite3_value* v) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return p ? QString::fromUtf8(p, sqlite3_value_bytes(v)) : QString();
    };
    sqlite3_result_int(context, textmatch::contains(text(values[0]), text(values[1])) ? 1 : 0);
}

int naturalCollation(void*, int lengthA, const void* a, int lengthB, const void* b)
{
    return textmatch::naturalCompare(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(lengthA)),
                                     std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(lengthB)));
}

} // namespace

std::unique_ptr<CatalogStore> CatalogStore::open(const fs::path& file)
{
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(file, ec));
    bool fresh = !exists;
    if (exists) {
        if (!fs::is_regular_file(file, ec))
            throw CatalogError(quoted(file) + " is not a Kestrune catalog.");
        const auto size = fs::file_size(file, ec);
        if (ec)
            throw CatalogError(quoted(file) + " could not be read: " + ec.message() + ".");
        fresh = size == 0;
    }
    if (fresh) {
        // A log left without its store belongs to some other catalog; a new store beside it
        // would take its pages as its own.
        const fs::path wal = file.string() + "-wal";
        if (fs::exists(wal, ec) && fs::file_size(wal, ec) > 0 && !ec)
            throw CatalogError(quoted(wal) + " was left without its catalog.");
    } else {
        // The header tells an SQLite file of this application from anything else without
        // opening it, so a file that is not a catalog is never touched.
        std::string header;
        try {
            header = files::readPrefix(file, 100);
        } catch (const fs::filesystem_error& e) {
            throw CatalogError(quoted(file) + " could not be read: " + e.code().message() + ".");
        }
        if (header.size() < 100 || std::memcmp(header.data(), "SQLite format 3\0", 16) != 0
            || bigEndian(header, 68) != applicationId)
            throw CatalogError(quoted(file) + " is not a Kestrune catalog.");
        if (bigEndian(header, 60) > std::uint32_t(schemaVersion))
            throw CatalogError(quoted(file) + " was made by a newer version of Kestrune.");
    }

    // A new catalog is made under a name of its own and takes the catalog's name only once its
    // schema is committed: a kill while it is made leaves that temporary (replaced by the next
    // start), never a catalog name over a half-written file and its journal.
    if (fresh)
        createEmpty(file);

    std::unique_ptr<CatalogStore> store = connect(file, false);
    // Reads of a large library go through the page cache of the mapped file, not one system
    // call per page.
    store->execute("PRAGMA mmap_size=1073741824");
    store->execute("PRAGMA cache_size=-65536");
    store->validateSchema();
    store->checkPages();
    // Only a validated (or new) catalog is switched to write-ahead logging.
    store->execute("PRAGMA journal_mode=WAL");
    store->execute("PRAGMA foreign_keys=ON");
    // A first read opens the write-ahead log and its index beside the store.
    store->execute("SELECT count(*) FROM sqlite_schema");
    return store;
}

std::unique_ptr<CatalogStore> CatalogStore::connect(const fs::path& file, bool create)
{
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw CatalogError("The catalog could not be opened: " + message + ".");
    }
    std::unique_ptr<CatalogStore> store(new CatalogStore(db, file));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 2000);
    store->registerFunctions();
    return store;
}

void CatalogStore::createEmpty(const fs::path& file)
{
    const fs::path temporary = file.parent_path() / ("." + file.filename().string() + ".creating");
    auto removeTemporary = [&] {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fs::remove(temporary.string() + "-journal", ignored);
    };
    // What an earlier start killed while making the catalog left behind.
    removeTemporary();
    try {
        connect(temporary, true)->createSchema();
        // The schema's commit flushed the file; the rename replaces only an empty catalog file
        // (the caller took anything else for a catalog), and the folder is flushed so the name
        // stays after a system crash.
        std::error_code ec;
        fs::rename(temporary, file, ec);
        if (ec)
            throw CatalogError("The catalog could not be created: " + ec.message() + ".");
        if (const int folder = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    } catch (...) {
        removeTemporary();
        throw;
    }
}

CatalogStore::CatalogStore(sqlite3* db, fs::path file) : db_(db), file_(std::move(file)) {}

CatalogStore::~CatalogStore()
{
    for (auto& [sql, statement] : statements_)
        sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
}

void CatalogStore::registerFunctions()
{
    sqlite3_create_function_v2(db_, "kestrune_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               containsFunction, nullptr, nullptr, nullptr);
    sqlite3_create_collation_v2(db_, "kestrune_natural", SQLITE_UTF8, nullptr, naturalCollation, nullptr);
}

void CatalogStore::createSchema()
{
    std::string photos = "CREATE TABLE photos (";
    for (std::size_t i = 0; i < std::size(photoColumns); ++i)
        photos += std::string(i ? ", " : "") + photoColumns[i];
    photos += ")";
    transaction([&] {
        execute("PRAGMA application_id=" + std::to_string(applicationId));
        execute("PRAGMA user_version=" + std::to_string(schemaVersion));
        execute(photos);
        execute("CREATE TABLE albums (id TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
                "createdDate INTEGER NOT NULL, sortIndex INTEGER NOT NULL)");
        // Deleting either side removes only the link rows.
        execute("CREATE TABLE photo_albums ("
                "photo_id TEXT NOT NULL REFERENCES photos(id) ON DELETE CASCADE, "
                "album_id TEXT NOT NULL REFERENCES albums(id) ON DELETE CASCADE, "
                "PRIMARY KEY (photo_id, album_id)) WITHOUT ROWID");
        execute("CREATE INDEX photo_albums_album ON photo_albums (album_id, photo_id)");
        // No index leads with isTrashed: it splits the library unevenly, and a scan of the whole
        // table is faster than an index walk over most of it.
        execute("CREATE INDEX photos_sort ON photos (sortDate)");
        execute("CREATE INDEX photos_import ON photos (importDate)");
        execute("CREATE INDEX photos_batch ON photos (importBatch)");
        execute("CREATE INDEX photos_fingerprint ON photos (fingerprint)");
    });
}

void CatalogStore::validateSchema()
{
    auto columnsOf = [&](const std::string& table) {
        std::vector<std::string> names;
        auto statement = prepare("SELECT name FROM pragma_table_info(?)");
        statement.bind(1, QString::fromStdString(table));
        while (statement.step())
            names.emplace_back(statement.utf8(0));
        return names;
    };
    std::vector<std::string> expected;
    for (int i = 0; i < photoFieldCount; ++i)
        expected.emplace_back(fieldName(static_cast<PhotoField>(i)));
    const bool ok = columnsOf("photos") == expected
        && columnsOf("albums") == std::vector<std::string>{"id", "name", "createdDate", "sortIndex"}
        && columnsOf("photo_albums") == std::vector<std::string>{"photo_id", "album_id"};
    if (!ok)
        throw CatalogError(quoted(file_) + " has a layout this version of Kestrune cannot read.");
}

void CatalogStore::checkPages()
{
    // Damage inside a page passes the header and schema checks and would only show later, as
    // fetches that fail. The structural check reads every page once (no index-to-table
    // comparison), which stays a small part of opening a large library.
    std::string result;
    try {
        auto statement = prepare("PRAGMA quick_check(1)");
        if (statement.step())
            result = statement.utf8(0);
    } catch (const CatalogError&) {
        result = lastError();
    }
    if (result != "ok")
        throw CatalogError(quoted(file_) + " is damaged and cannot be used (" + result + ").");
}

std::string CatalogStore::lastError() const { return sqlite3_errmsg(db_); }

void CatalogStore::fail(const std::string& what) const { throw CatalogError(what + ": " + lastError() + "."); }

void CatalogStore::execute(const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : lastError();
        sqlite3_free(message);
        throw CatalogError("The catalog could not be used: " + text + ".");
    }
}

void CatalogStore::rollbackQuietly()
{
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

CatalogStore::Statement CatalogStore::prepare(const std::string& sql)
{
    auto it = statements_.find(sql);
    if (it != statements_.end())
        return Statement(*this, it->second);
    // Statements built from queries vary; past a bound they are used once and finalized.
    const bool keep = statements_.size() < 256;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0,
                           &statement, nullptr)
        != SQLITE_OK)
        fail("The catalog could not be read");
    if (!keep)
        return Statement(*this, statement, true);
    statements_.emplace(sql, statement);
    return Statement(*this, statement);
}

CatalogStore::Statement::Statement(CatalogStore& store, sqlite3_stmt* statement, bool owned)
    : store_(store), statement_(statement), owned_(owned)
{
}

CatalogStore::Statement::~Statement()
{
    if (owned_) {
        sqlite3_finalize(statement_);
        return;
    }
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

void CatalogStore::Statement::bind(int index, const FieldValue& value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(statement_, index);
    } else if (auto b = std::get_if<bool>(&value)) {
        rc = sqlite3_bind_int(statement_, index, *b ? 1 : 0);
    } else if (auto i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(statement_, index, *i);
    } else if (auto d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(statement_, index, *d);
    } else if (auto s = std::get_if<QString>(&value)) {
        const QByteArray utf8 = s->toUtf8();
        rc = sqlite3_bind_text64(statement_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto bytes = std::get_if<QByteArray>(&value)) {
        rc = sqlite3_bind_blob64(statement_, index, bytes->constData(), static_cast<sqlite3_uint64>(bytes->size()),
                                 SQLITE_TRANSIENT);
    } else if (auto u = std::get_if<Uuid>(&value)) {
        const std::string text = u->toString();
        rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto date = std::get_if<QDateTime>(&value)) {
        rc = sqlite3_bind_int64(statement_, index, date->toMSecsSinceEpoch());
    }
    if (rc != SQLITE_OK)
        store_.fail("The catalog could not be read");
}

void CatalogStore::Statement::bindAll(const std::vector<FieldValue>& values, int first)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        bind(first + static_cast<int>(i), values[i]);
}

bool CatalogStore::Statement::step()
{
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    store_.fail(sqlite3_stmt_readonly(statement_) ? "The catalog could not be read" : "The catalog could not be saved");
}

std::int64_t CatalogStore::Statement::run()
{
    while (step()) {
    }
    return sqlite3_changes64(sqlite3_db_handle(statement_));
}

bool CatalogStore::Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
std::int64_t CatalogStore::Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }
double CatalogStore::Statement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string_view CatalogStore::Statement::utf8(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : std::string_view();
}

QString CatalogStore::Statement::text(int column) const
{
    const std::string_view s = utf8(column);
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QByteArray CatalogStore::Statement::bytes(int column) const
{
    const void* p = sqlite3_column_blob(statement_, column);
    const int n = sqlite3_column_bytes(statement_, column);
    return p ? QByteArray(static_cast<const char*>(p), n) : QByteArray("");
}

// The connection is opened without its mutex (one thread uses it), so the unprotected value a
// column hands out may be read with the value functions.
CatalogStore::Statement::Cell CatalogStore::Statement::cell(int column) const
{
    return Cell(sqlite3_column_value(statement_, column));
}

bool CatalogStore::Statement::Cell::isNull() const { return sqlite3_value_type(value_) == SQLITE_NULL; }
std::int64_t CatalogStore::Statement::Cell::integer() const { return sqlite3_value_int64(value_); }
double CatalogStore::Statement::Cell::real() const { return sqlite3_value_double(value_); }

std::string_view CatalogStore::Statement::Cell::utf8() const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value_));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(value_))) : std::string_view();
}

QString CatalogStore::Statement::Cell::text() const
{
    const std::string_view s = utf8();
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QByteArray CatalogStore::Statement::Cell::bytes() const
{
    const void* p = sqlite3_value_blob(value_);
    const int n = sqlite3_value_bytes(value_);
    return p ? QByteArray(static_cast<const char*>(p), n) : QByteArray("");
}

FieldValue CatalogStore::Statement::value(int column, FieldKind kind) const
{
    if (isNull(column))
        return {};
    switch (kind) {
    case FieldKind::boolean: return integer(column) != 0;
    case FieldKind::integer: return integer(column);
    case FieldKind::real: return real(column);
    case FieldKind::text: return text(column);
    case FieldKind::bytes: return bytes(column);
    case FieldKind::uuid: {
        const auto id = Uuid::parse(utf8(column));
        return id ? FieldValue(*id) : FieldValue();
    }
    case FieldKind::date: return QDateTime::fromMSecsSinceEpoch(integer(column), Qt::UTC);
    }
    return {};
}

} // namespace kestrune
