/*
 * Stores each hive in an SQLite database, with keys and values as rows that refer to their parent
 * key. Hive::get opens a database once per path and hands out the same object afterwards, so
 * threads share one connection and must hold its mutex around their work. Row methods each run a
 * short-lived Statement, whose failures become a StoreError. They open no transaction themselves;
 * Hive::write or an explicit begin does that. Names are matched by a case-folded copy, while the
 * spelling first stored is what comes back.
 */
#include "hive.h"

#include <chrono>
#include <fcntl.h>
#include <glib.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tessaly::registry::detail {
namespace {

// A waiting writer of another process gives up only after this long.
constexpr int busyTimeoutMs = 60000;

// One prepared statement, finalized at the end of its scope. Parameters count from 1 and result
// columns from 0, as in SQLite. A statement that changes rows takes effect when step is called.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            fail();
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, std::int64_t v) {
        check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Statement& bind(int i, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the result of fold
        // may be passed.
        check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bindBlob(int i, const BYTE* data, std::size_t size) {
        // A null pointer would bind NULL, which the NOT NULL data column refuses, so an empty
        // value gets a pointer that is not null and size 0.
        check(sqlite3_bind_blob64(stmt_, i, size ? data : reinterpret_cast<const BYTE*>(""), size,
                                  SQLITE_TRANSIENT));
        return *this;
    }
    // True while there is a row.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail();
    }
    std::int64_t integer(int i) { return sqlite3_column_int64(stmt_, i); }
    std::string text(int i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
    }
    std::vector<BYTE> blob(int i) {
        // SQLite answers null for a blob of length zero, which becomes an empty vector.
        const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, i));
        return p ? std::vector<BYTE>(p, p + sqlite3_column_bytes(stmt_, i)) : std::vector<BYTE>();
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK)
            fail();
    }
    [[noreturn]] void fail() {
        // The low byte of an extended code is the primary one: SQLITE_BUSY_SNAPSHOT is 517, and
        // 517 & 0xFF is 5, SQLITE_BUSY.
        const int rc = sqlite3_extended_errcode(db_);
        const LSTATUS status = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED ? ERROR_WRITE_FAULT
                               : (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB
                                   ? ERROR_BADDB
                                   : ERROR_WRITE_FAULT;
        throw StoreError(status, sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Can be run on each open, since existing tables and the root row are left alone. The root has id
// 1, which rootKey must match, and is the row made without a parent. UNIQUE(parent, folded) keeps
// two spellings of one name from becoming two keys, and the cascades remove a whole subtree with
// its top row.
constexpr const char* schema = R"(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    UNIQUE(parent, folded));
CREATE TABLE IF NOT EXISTS vals(
    key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY(key, folded));
INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES (1, NULL, '', '');
)";

} // namespace

// The length is passed because a string_view need not end in a terminator. Stored rows hold this
// form, so a different folding would no longer find them.
std::string fold(std::string_view name) {
    gchar* folded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
    std::string result(folded);
    g_free(folded);
    return result;
}

Hive& Hive::get(HiveId id) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<Hive>> hives;
    const char* file = id == HiveId::Machine ? "/machine.db" : "/user.db";
    const std::string path = registryFolderPath() + file;
    std::lock_guard lock(guard);
    // The path is the map key, so a changed data root gets a hive of its own. Entries are not
    // erased, which keeps returned references valid. If opening throws, the slot stays null and
    // the next call tries again.
    auto& hive = hives[path];
    if (!hive)
        hive.reset(new Hive(registryFolder() + file));
    return *hive;
}

Hive::Hive(const std::string& path) {
    // The file is created owner-only before SQLite opens it; its journal files take the same mode.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StoreError(ERROR_ACCESS_DENIED, "cannot open " + path);
    ::close(fd);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // SQLite may hand out a connection even when opening fails, and the destructor does not
        // run for a constructor that throws, so it is closed here, after its message is copied.
        sqlite3_close(db_);
        throw StoreError(ERROR_BADDB, message);
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    // Several processes may open a new hive at once; switching it to WAL needs a moment alone with it, for
    // which SQLite does not wait, so a busy set-up is tried again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
    for (;;) {
        const int rc = setUp();
        if (rc == SQLITE_OK)
            break;
        // Ends a transaction that setUp left open; otherwise the next round's BEGIN would fail.
        rollback();
        if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) {
            const std::string message = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            throw StoreError((rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT
                                 ? ERROR_BADDB
                                 : ERROR_WRITE_FAULT,
                             message);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            sqlite3_close(db_);
            throw StoreError(ERROR_WRITE_FAULT, "the registry stays locked");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int Hive::setUp() {
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL",
                            "BEGIN IMMEDIATE", schema, "COMMIT"}) {
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return sqlite3_extended_errcode(db_);
    }
    return SQLITE_OK;
}

Hive::~Hive() {
    sqlite3_close(db_);
}

void Hive::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "SQLite failure";
        sqlite3_free(error);
        throw StoreError(sqlite3_errcode(db_) == SQLITE_CORRUPT ? ERROR_BADDB : ERROR_WRITE_FAULT, message);
    }
}

void Hive::begin() {
    // IMMEDIATE takes the write lock at the start, so work that reads first and then writes cannot
    // lose its turn to another process halfway.
    exec("BEGIN IMMEDIATE");
}

void Hive::commit() {
    exec("COMMIT");
}

void Hive::rollback() noexcept {
    // Autocommit is on when no transaction is open, and then there is nothing to undo. That makes
    // this callable after any failure.
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Hive::exists(KeyId key) {
    Statement s(db_, "SELECT 1 FROM keys WHERE id = ?");
    return s.bind(1, key).step();
}

std::optional<KeyId> Hive::child(KeyId parent, std::string_view name) {
    Statement s(db_, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
    if (!s.bind(1, parent).bind(2, fold(name)).step())
        return std::nullopt;
    return s.integer(0);
}

// Needs the hive's lock and a write transaction around it, so that the name cannot appear between
// the lookup and the insert, and the last row id, which belongs to the shared connection, is that
// of this insert. An existing child keeps its spelling.
KeyId Hive::createChild(KeyId parent, std::string_view name, bool& created) {
    if (auto existing = child(parent, name)) {
        created = false;
        return *existing;
    }
    Statement s(db_, "INSERT INTO keys(parent, name, folded) VALUES (?, ?, ?)");
    s.bind(1, parent).bind(2, name).bind(3, fold(name)).step();
    created = true;
    return sqlite3_last_insert_rowid(db_);
}

std::vector<std::string> Hive::childNames(KeyId key) {
    Statement s(db_, "SELECT name FROM keys WHERE parent = ? ORDER BY folded");
    s.bind(1, key);
    std::vector<std::string> names;
    while (s.step())
        names.push_back(s.text(0));
    return names;
}

bool Hive::hasChildren(KeyId key) {
    Statement s(db_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    return s.bind(1, key).step();
}

void Hive::removeKey(KeyId key) {
    // The cascade removes the subkeys and the values with it.
    Statement s(db_, "DELETE FROM keys WHERE id = ?");
    s.bind(1, key).step();
}

std::optional<ValueRow> Hive::value(KeyId key, std::string_view name) {
    Statement s(db_, "SELECT name, type, data FROM vals WHERE key = ? AND folded = ?");
    if (!s.bind(1, key).bind(2, fold(name)).step())
        return std::nullopt;
    return ValueRow{s.text(0), static_cast<DWORD>(s.integer(1)), s.blob(2)};
}

void Hive::setValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, std::size_t size) {
    // On a conflict just type and data change: setting PORT after Port updates the one row and
    // keeps the name Port.
    Statement s(db_, "INSERT INTO vals(key, name, folded, type, data) VALUES (?, ?, ?, ?, ?) "
                     "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, "
                     "data = excluded.data");
    s.bind(1, key)
        .bind(2, name)
        .bind(3, fold(name))
        .bind(4, std::int64_t(type))
        .bindBlob(5, data, size)
        .step();
}

bool Hive::removeValue(KeyId key, std::string_view name) {
    Statement s(db_, "DELETE FROM vals WHERE key = ? AND folded = ?");
    s.bind(1, key).bind(2, fold(name)).step();
    // Counts the rows of the DELETE just run, so a missing value gives 0 and false.
    return sqlite3_changes(db_) > 0;
}

std::vector<ValueRow> Hive::values(KeyId key) {
    Statement s(db_, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY folded");
    s.bind(1, key);
    std::vector<ValueRow> rows;
    while (s.step())
        rows.push_back({s.text(0), static_cast<DWORD>(s.integer(1)), s.blob(2)});
    return rows;
}

} // namespace tessaly::registry::detail
