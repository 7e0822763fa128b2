/*
 * Answers the Win32 registry calls from SQLite hives, one for the machine and one for the user. A
 * typical call resolves its handle to a hive and a row, converts names, does its database work
 * under the hive's lock, and copies results out afterwards. Failures in that work travel as
 * exceptions and become a status in guarded. Handles hold a row id and no content, so a key
 * deleted elsewhere is noticed at the next use. Transaction keeps the lock across several calls,
 * which then join its database transaction instead of opening their own.
 */
#include <cstring>
#include <new>

#include "com/bstr.h"
#include "hive.h"

using namespace tessaly::registry::detail;
using tessaly::com::toUtf16;
using tessaly::com::toUtf8;

// An open key: its hive and row. A key deleted meanwhile answers ERROR_KEY_DELETED.
struct RegistryKey {
    HiveId hive;
    // Stays valid as an identity after a delete: the id column is AUTOINCREMENT, so SQLite does
    // not give a deleted key's id to a new key.
    KeyId id;
};

namespace {

bool predefined(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

// The hive and row of a handle; HKEY_CLASSES_ROOT is made on first use.
RegistryKey resolve(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE)
        return {HiveId::Machine, rootKey};
    if (key == HKEY_CURRENT_USER)
        return {HiveId::User, rootKey};
    if (key == HKEY_CLASSES_ROOT) {
        // Both levels are made in one write, so a failure does not leave SOFTWARE behind without
        // Classes. When the two keys exist they are just found, though the write lock is still
        // taken.
        Hive& hive = Hive::get(HiveId::Machine);
        return {HiveId::Machine, hive.write([&] {
                    bool created = false;
                    const KeyId software = hive.createChild(rootKey, "SOFTWARE", created);
                    return hive.createChild(software, "Classes", created);
                })};
    }
    if (!key)
        throw StoreError(ERROR_INVALID_HANDLE, "null key");
    return *key;
}

// The names of a path; empty names (doubled, leading or trailing separators) and over-long names are refused.
std::vector<std::string> splitPath(LPCWSTR subKey) {
    std::vector<std::string> names;
    // No path means the key itself: with an empty list, find answers its starting key.
    if (!subKey || !*subKey)
        return names;
    const std::u16string_view path(subKey);
    std::size_t start = 0;
    // Each round takes the text from start to the next separator. For SOFTWARE\Classes the first
    // end is 8, giving SOFTWARE; start becomes 9, no separator follows, and the rest, Classes, is
    // the last name.
    while (true) {
        const std::size_t end = path.find(u'\\', start);
        const std::u16string_view name =
            path.substr(start, end == std::u16string_view::npos ? end : end - start);
        // Lengths count UTF-16 units, before the conversion to UTF-8. After a trailing separator
        // start equals the path's length, where substr still works and gives the empty name
        // refused here.
        if (name.empty() || name.size() > maxKeyNameLength)
            throw StoreError(ERROR_INVALID_PARAMETER, "bad key name");
        names.push_back(toUtf8(name));
        if (end == std::u16string_view::npos)
            break;
        start = end + 1;
    }
    return names;
}

// A null name and an empty one give the same text, under which the key's default value is stored.
std::string valueName(LPCWSTR name) {
    if (!name)
        return {};
    const std::u16string_view view(name);
    if (view.size() > maxValueNameLength)
        throw StoreError(ERROR_INVALID_PARAMETER, "bad value name");
    return toUtf8(view);
}

void requireKey(Hive& hive, KeyId id) {
    if (!hive.exists(id))
        throw StoreError(ERROR_KEY_DELETED, "the key was deleted");
}

// Goes down one child per name. The starting key is checked first, because a deleted one would
// otherwise look like a missing child and answer ERROR_FILE_NOT_FOUND instead of
// ERROR_KEY_DELETED.
std::optional<KeyId> find(Hive& hive, KeyId from, const std::vector<std::string>& names) {
    requireKey(hive, from);
    KeyId at = from;
    for (const std::string& name : names) {
        auto next = hive.child(at, name);
        if (!next)
            return std::nullopt;
        at = *next;
    }
    return at;
}

// The key of a handle in its hive; read and write run body(hive, key) under the hive's lock while the key
// is still there.
class HandleKey {
public:
    // hive_ needs at_, which is declared first and so set first. Resolving throws for a null
    // handle or a hive that cannot be opened, so build this object inside guarded.
    explicit HandleKey(HKEY key) : at_(resolve(key)), hive_(Hive::get(at_.hive)) {}

    template <class Body>
    auto read(Body&& body) {
        return hive_.read([&] {
            requireKey(hive_, at_.id);
            return body(hive_, at_.id);
        });
    }
    template <class Body>
    auto write(Body&& body) {
        // If body throws, Hive::write rolls back the transaction it opened; within an outer
        // transaction the exception passes through and the owner of that one decides.
        return hive_.write([&] {
            requireKey(hive_, at_.id);
            return body(hive_, at_.id);
        });
    }
    // body(hive, key) under the write lock on the key names lead to, or ERROR_FILE_NOT_FOUND.
    template <class Body>
    LSTATUS writeBelow(const std::vector<std::string>& names, Body&& body) {
        // An error status returned by body still commits, since it takes an exception to roll
        // back. A body must therefore refuse before it changes anything.
        return hive_.write([&]() -> LSTATUS {
            const auto found = find(hive_, at_.id, names);
            return found ? body(hive_, *found) : ERROR_FILE_NOT_FOUND;
        });
    }
    std::optional<KeyId> findBelow(const std::vector<std::string>& names) {
        return hive_.read([&] { return find(hive_, at_.id, names); });
    }
    HiveId hive() const { return at_.hive; }

private:
    RegistryKey at_;
    Hive& hive_;
};

// The caller owns the handle until RegCloseKey deletes it. The key may be deleted between the
// lookup and this call; the handle is then still made, and its next use reports the deletion.
HKEY newHandle(HiveId hive, KeyId id) {
    HKEY handle = new (std::nothrow) RegistryKey{hive, id};
    if (!handle)
        throw StoreError(ERROR_OUTOFMEMORY, "out of memory");
    return handle;
}

// Runs an API call, turning store failures into its status.
template <class Call>
LSTATUS guarded(Call&& call) {
    // The two specific handlers must stand before std::exception, their common base. The plain
    // runtime_error of the folder code ends up as ERROR_ACCESS_DENIED.
    try {
        return call();
    } catch (const StoreError& e) {
        return e.status();
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (const std::exception&) {
        return ERROR_ACCESS_DENIED;
    }
}

// Copies bytes out as RegQueryValueEx does: the size is always answered, the data only when it fits.
LSTATUS copyOut(const std::vector<BYTE>& bytes, BYTE* data, DWORD* size) {
    if (!size)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    // The capacity has to be saved before size is overwritten. A 4-byte value and a 2-byte buffer
    // set size to 4 and answer ERROR_MORE_DATA, with the buffer untouched.
    const DWORD available = *size;
    *size = static_cast<DWORD>(bytes.size());
    if (!data)
        return ERROR_SUCCESS;
    if (available < bytes.size())
        return ERROR_MORE_DATA;
    // The data pointer of an empty vector may be null, which memcpy does not allow even for zero
    // bytes.
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

// Copies a name out with its terminator; length in characters, without it on the way out.
LSTATUS copyName(const std::string& utf8, LPWSTR name, DWORD* length) {
    if (!name || !length)
        return ERROR_INVALID_PARAMETER;
    const std::u16string text = toUtf16(utf8);
    // An 8-character name needs a length of at least 9 on the way in and reports 8 on the way out.
    // It reports 8 on ERROR_MORE_DATA too, so a retry must add one for the terminator.
    if (*length < text.size() + 1) {
        *length = static_cast<DWORD>(text.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    *length = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return guarded([&] {
        HandleKey at(key);
        const auto found = at.findBelow(splitPath(subKey));
        if (!found)
            return ERROR_FILE_NOT_FOUND;
        *result = newHandle(at.hive(), *found);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegOpenKey(HKEY key, LPCWSTR subKey, PHKEY result) {
    return RegOpenKeyEx(key, subKey, 0, KEY_ALL_ACCESS, result);
}

LSTATUS RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, void*, PHKEY result,
                       DWORD* disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return guarded([&] {
        HandleKey at(key);
        const auto names = splitPath(subKey);
        bool created = false;
        const KeyId id = at.write([&](Hive& hive, KeyId current) {
            // createChild sets created each time, so the last name decides the disposition: with A
            // present and B new, A\B answers REG_CREATED_NEW_KEY. An empty path leaves it false
            // and opens the key itself. The loop is one write, so a failure undoes the names made
            // before it.
            for (const std::string& name : names)
                current = hive.createChild(current, name, created);
            return current;
        });
        if (disposition)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = newHandle(at.hive(), id);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCreateKey(HKEY key, LPCWSTR subKey, PHKEY result) {
    return RegCreateKeyEx(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, result,
                          nullptr);
}

LSTATUS RegCloseKey(HKEY key) {
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!predefined(key))
        delete key;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueEx(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    return guarded([&] {
        HandleKey at(key);
        const std::string valueText = valueName(name);
        const auto row = at.read([&](Hive& hive, KeyId id) { return hive.value(id, valueText); });
        if (!row)
            return ERROR_FILE_NOT_FOUND;
        // Set before copyOut, so the type is known even when the data does not fit or just the
        // size is asked for.
        if (type)
            *type = row->type;
        return copyOut(row->data, data, size);
    });
}

LSTATUS RegSetValueEx(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    if ((type == REG_DWORD && size != 4) || (type == REG_QWORD && size != 8))
        return ERROR_INVALID_PARAMETER;
    return guarded([&] {
        HandleKey at(key);
        const std::string valueText = valueName(name);
        at.write([&](Hive& hive, KeyId id) {
            hive.setValue(id, valueText, type, data, size);
            // Hive::write keeps the work's result in a variable, so the body has to return
            // something.
            return 0;
        });
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValue(HKEY key, LPCWSTR name) {
    return guarded([&] {
        HandleKey at(key);
        const std::string valueText = valueName(name);
        const bool removed = at.write([&](Hive& hive, KeyId id) { return hive.removeValue(id, valueText); });
        return removed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegDeleteKey(HKEY key, LPCWSTR subKey) {
    if (!subKey || !*subKey)
        return ERROR_INVALID_PARAMETER;
    return guarded([&] {
        HandleKey at(key);
        return at.writeBelow(splitPath(subKey), [](Hive& hive, KeyId found) {
            // Must come before removeKey, whose cascade would take the subkeys along. Both steps
            // share one write transaction, so another process cannot add a subkey between them.
            if (hive.hasChildren(found))
                return ERROR_ACCESS_DENIED;
            hive.removeKey(found);
            return ERROR_SUCCESS;
        });
    });
}

LSTATUS RegDeleteTree(HKEY key, LPCWSTR subKey) {
    return guarded([&] {
        HandleKey at(key);
        const auto names = splitPath(subKey);
        return at.writeBelow(names, [&](Hive& hive, KeyId found) {
            // childNames and values return copies, so removing rows does not disturb the loops.
            // The names were read under the same write lock, so looking each one up again finds
            // its row.
            if (names.empty()) {
                // The key stays; what is under it goes.
                for (const std::string& child : hive.childNames(found))
                    hive.removeKey(*hive.child(found, child));
                for (const ValueRow& row : hive.values(found))
                    hive.removeValue(found, row.name);
            } else {
                hive.removeKey(found);
            }
            return ERROR_SUCCESS;
        });
    });
}

LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD*, LPWSTR className,
                     DWORD* classLength, FILETIME* lastWrite) {
    return guarded([&] {
        // Each call reads the whole list again, sorted by folded name, and picks index from it. A
        // subkey added or removed between two calls shifts the later indexes, so a loop may repeat
        // or miss a name.
        const auto names = HandleKey(key).read([](Hive& hive, KeyId id) { return hive.childNames(id); });
        if (index >= names.size())
            return ERROR_NO_MORE_ITEMS;
        // The store keeps no class names or write times, so these answers are empty or zero.
        if (className && classLength && *classLength)
            className[0] = 0;
        if (classLength)
            *classLength = 0;
        if (lastWrite)
            *lastWrite = FILETIME{};
        return copyName(names[index], name, nameLength);
    });
}

LSTATUS RegEnumValue(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD*, DWORD* type, BYTE* data,
                     DWORD* size) {
    return guarded([&] {
        const auto rows = HandleKey(key).read([](Hive& hive, KeyId id) { return hive.values(id); });
        if (index >= rows.size())
            return ERROR_NO_MORE_ITEMS;
        const ValueRow& row = rows[index];
        const LSTATUS named = copyName(row.name, name, nameLength);
        // A name that does not fit ends the call before type and data are touched.
        if (named != ERROR_SUCCESS)
            return named;
        if (type)
            *type = row.type;
        return copyOut(row.data, data, size);
    });
}

LSTATUS RegQueryInfoKey(HKEY key, LPWSTR className, DWORD* classLength, DWORD*, DWORD* subKeys,
                        DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                        DWORD* maxValueNameChars, DWORD* maxValueLength, DWORD* securityDescriptor,
                        FILETIME* lastWrite) {
    return guarded([&] {
        std::vector<std::string> names;
        std::vector<ValueRow> rows;
        // One lock covers both lists, so another thread of this process cannot change the key
        // between them.
        HandleKey(key).read([&](Hive& hive, KeyId id) {
            names = hive.childNames(id);
            rows = hive.values(id);
            return 0;
        });
        auto set = [](DWORD* out, std::size_t v) {
            if (out)
                *out = static_cast<DWORD>(v);
        };
        // Names are measured in UTF-16 units without a terminator, data in bytes.
        std::size_t longestKey = 0, longestName = 0, longestData = 0;
        for (const auto& n : names)
            longestKey = std::max(longestKey, toUtf16(n).size());
        for (const auto& r : rows) {
            longestName = std::max(longestName, toUtf16(r.name).size());
            longestData = std::max(longestData, r.data.size());
        }
        if (className && classLength && *classLength)
            className[0] = 0;
        set(classLength, 0);
        set(subKeys, names.size());
        set(maxSubKeyLength, longestKey);
        set(maxClassLength, 0);
        set(values, rows.size());
        set(maxValueNameChars, longestName);
        set(maxValueLength, longestData);
        set(securityDescriptor, 0);
        if (lastWrite)
            *lastWrite = FILETIME{};
        return ERROR_SUCCESS;
    });
}

namespace tessaly::registry {

struct Transaction::State {
    Hive* hive = nullptr;
    // Held until the Transaction is destroyed, even after commit. The mutex is recursive, so this
    // thread's own registry calls get through while other threads wait.
    std::unique_lock<std::recursive_mutex> lock;
    bool open = false;
};

// resolve comes first because HKEY_CLASSES_ROOT may need a write of its own. The lock comes before
// begin because threads share the hive's connection. If begin throws, the destructor does not run,
// but state_ is still destroyed and frees the lock. Failures leave here as exceptions, not as a
// status.
Transaction::Transaction(HKEY key) : state_(std::make_unique<State>()) {
    const RegistryKey at = resolve(key);
    state_->hive = &Hive::get(at.hive);
    state_->lock = std::unique_lock(state_->hive->mutex());
    state_->hive->begin();
    state_->open = true;
}

// state_ outlives this body, so the rollback still runs under the lock.
Transaction::~Transaction() {
    if (state_->open)
        state_->hive->rollback();
}

LSTATUS Transaction::commit() {
    if (!state_->open)
        return ERROR_INVALID_HANDLE;
    // Cleared before the attempt, so the destructor does not roll back again and a second commit
    // answers ERROR_INVALID_HANDLE even if the first one failed.
    state_->open = false;
    return guarded([&] {
        try {
            state_->hive->commit();
        } catch (...) {
            // A failed COMMIT can leave the transaction open, and later writes would then join it
            // without being committed.
            state_->hive->rollback();
            throw;
        }
        return ERROR_SUCCESS;
    });
}

} // namespace tessaly::registry
