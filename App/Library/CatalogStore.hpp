// The catalog's SQLite database: one connection, the schema of photos, albums and their link,
// validation of an existing file before anything is written to it, and small helpers for
// prepared statements with bound values. Used only by the catalog context, on the main thread.
#pragma once

#include "Model/PhotoField.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace kestrune {

/// A failure of the catalog store; `what()` is the readable description shown to the user.
struct CatalogError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CatalogStore {
public:
    /// Opens the catalog at `file`: creates it with the schema when there is no file (or an
    /// empty one); otherwise validates it first (an SQLite file made by this application with a
    /// schema version it knows, whose pages are all sound) and changes nothing in a file that
    /// fails. Switches the connection to write-ahead logging only after that. Throws
    /// CatalogError.
    static std::unique_ptr<CatalogStore> open(const std::filesystem::path& file);
    ~CatalogStore();

    CatalogStore(const CatalogStore&) = delete;
    CatalogStore& operator=(const CatalogStore&) = delete;

    const std::filesystem::path& file() const { return file_; }

    /// A prepared statement, reset and cleared, kept for reuse.
    class Statement {
    public:
        Statement(CatalogStore& store, sqlite3_stmt* statement, bool owned = false);
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        /// Binds `value` to the 1-based parameter `index` in its stored form.
        void bind(int index, const FieldValue& value);
        void bindAll(const std::vector<FieldValue>& values, int first = 1);
        /// Steps once: true while a row is available. Throws CatalogError on failure.
        bool step();
        /// Steps to the end; the number of rows the statement inserted, changed or deleted.
        std::int64_t run();

        bool isNull(int column) const;
        std::int64_t integer(int column) const;
        double real(int column) const;
        QString text(int column) const;
        std::string_view utf8(int column) const;
        QByteArray bytes(int column) const;
        /// The column read as the given kind of property (NULL gives std::monostate).
        FieldValue value(int column, FieldKind kind) const;

        /// One column of the current row, looked up once: its type and its value read from
        /// the same cell, which saves a lookup per read when a row of many columns is decoded.
        /// The readings are those of the statement's own accessors. Valid until the next step.
        class Cell {
        public:
            bool isNull() const;
            std::int64_t integer() const;
            double real() const;
            std::string_view utf8() const;
            QString text() const;
            QByteArray bytes() const;

        private:
            friend class Statement;
            explicit Cell(sqlite3_value* value) : value_(value) {}
            sqlite3_value* value_;
        };
        Cell cell(int column) const;

    private:
        CatalogStore& store_;
        sqlite3_stmt* statement_;
        bool owned_;
    };

    /// The statement for `sql`, prepared once per connection.
    Statement prepare(const std::string& sql);
    /// Runs statements without results; throws CatalogError.
    void execute(const std::string& sql);

    /// Runs `body` inside one transaction: commits when it returns, rolls back and rethrows
    /// when it throws.
    template <class Body>
    void transaction(Body&& body)
    {
        execute("BEGIN IMMEDIATE");
        try {
            body();
            execute("COMMIT");
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    /// The SQL that matches the column `column` to a bound id in either case, taking two
    /// parameters (bind the id twice): ids are stored in upper case, but a catalog written by
    /// another tool may hold them in lower case, and its rows must still be found.
    static std::string idMatches(const std::string& column) { return column + " IN (?, lower(?))"; }

    /// The last SQLite error as a readable text.
    std::string lastError() const;
    [[noreturn]] void fail(const std::string& what) const;

private:
    CatalogStore(sqlite3* db, std::filesystem::path file);
    void rollbackQuietly();
    /// A connection to `file` with the application's functions registered; `create` makes the
    /// file when it is missing.
    static std::unique_ptr<CatalogStore> connect(const std::filesystem::path& file, bool create);
    /// Makes `file` an empty catalog with its schema, atomically (see `open`).
    static void createEmpty(const std::filesystem::path& file);
    void createSchema();
    void validateSchema();
    void checkPages();
    void registerFunctions();

    sqlite3* db_;
    std::filesystem::path file_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

} // namespace kestrune
