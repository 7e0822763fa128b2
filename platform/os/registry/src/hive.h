// One hive: its SQLite database, the transactions on it, and the key and value rows.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.h"

namespace tessaly::registry::detail {

enum class HiveId { Machine, User };

// A failure of the store, carrying the status the API answers.
class StoreError : public std::runtime_error {
public:
    StoreError(LSTATUS status, const std::string& what) : std::runtime_error(what), status_(status) {}
    LSTATUS status() const noexcept { return status_; }

private:
    LSTATUS status_;
};

using KeyId = std::int64_t;
constexpr KeyId rootKey = 1;

struct ValueRow {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

class Hive {
public:
    // The hive of the current data root, opened (and created) on first use.
    static Hive& get(HiveId id);

    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    // Runs work inside a transaction of this thread: a write transaction is taken (BEGIN IMMEDIATE) unless
    // one is open already.
    template <class Work>
    auto write(Work&& work) {
        std::lock_guard lock(mutex_);
        if (!sqlite3_get_autocommit(db_))
            return work();
        begin();
        try {
            auto result = work();
            commit();
            return result;
        } catch (...) {
            rollback();
            throw;
        }
    }
    template <class Work>
    auto read(Work&& work) {
        std::lock_guard lock(mutex_);
        return work();
    }

    std::recursive_mutex& mutex() { return mutex_; }
    void begin();
    void commit();
    void rollback() noexcept;

    bool exists(KeyId key);
    std::optional<KeyId> child(KeyId parent, std::string_view name);
    // The child, created when missing (created tells which).
    KeyId createChild(KeyId parent, std::string_view name, bool& created);
    std::vector<std::string> childNames(KeyId key);
    bool hasChildren(KeyId key);
    void removeKey(KeyId key);

    std::optional<ValueRow> value(KeyId key, std::string_view name);
    void setValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, std::size_t size);
    bool removeValue(KeyId key, std::string_view name);
    std::vector<ValueRow> values(KeyId key);

private:
    explicit Hive(const std::string& path);
    // Journal mode, foreign keys and the schema; an SQLite result code.
    int setUp();
    void exec(const char* sql);

    std::recursive_mutex mutex_;
    sqlite3* db_ = nullptr;
};

// The registry folder of the current data root, without creating it.
std::string registryFolderPath();

// The case-insensitive form of a name.
std::string fold(std::string_view name);

} // namespace tessaly::registry::detail
