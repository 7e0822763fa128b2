// A child of the multi-process registry test.
//   registry_worker increment <count>: read-modify-write of HKLM\Shared\Counter, each in one transaction
//   registry_worker churn <count>:     builds HKLM\Shared\Tree and deletes it recursively
//   registry_worker walk <count>:      enumerates HKLM\Shared\Tree recursively
// Exits 0 on success, 1 on a failure the store must not give.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "registry/registry.h"

namespace {

// The transaction opens before the counter is read and commits after the write, so the whole
// read-modify-write is one unit. A round that returns early never reaches the commit and counts as
// failed.
bool increment() {
    tessaly::registry::Transaction tx(HKEY_LOCAL_MACHINE);
    HKEY key = nullptr;
    if (RegCreateKey(HKEY_LOCAL_MACHINE, u"Shared", &key) != ERROR_SUCCESS)
        return false;
    DWORD value = 0, size = sizeof value, type = 0;
    const LSTATUS read =
        RegQueryValueEx(key, u"Counter", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // A missing counter counts as 0, so the first increment stores 1.
    if (read == ERROR_FILE_NOT_FOUND)
        value = 0;
    else if (read != ERROR_SUCCESS || type != REG_DWORD)
        return false;
    ++value;
    const bool ok = RegSetValueEx(key, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) ==
                    ERROR_SUCCESS;
    RegCloseKey(key);
    // A failed write short-circuits the commit.
    return ok && tx.commit() == ERROR_SUCCESS;
}

bool churn(int round) {
    for (int i = 0; i < 5; ++i) {
        HKEY key = nullptr;
        // For i = 3 this is Shared\Tree\k3\deep\deeper; RegCreateKey also creates the missing keys
        // along the path.
        const std::u16string path =
            u"Shared\\Tree\\k" + std::u16string(1, char16_t(u'0' + i)) + u"\\deep\\deeper";
        if (RegCreateKey(HKEY_LOCAL_MACHINE, path.c_str(), &key) != ERROR_SUCCESS)
            return false;
        const DWORD v = static_cast<DWORD>(round);
        RegSetValueEx(key, u"round", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        RegCloseKey(key);
    }
    // Not found passes because another process may have deleted the tree first.
    const LSTATUS rc = RegDeleteTree(HKEY_LOCAL_MACHINE, u"Shared\\Tree");
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

// Statuses a walk may meet while another process deletes the tree.
bool benign(LSTATUS rc) {
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED ||
           rc == ERROR_NO_MORE_ITEMS;
}

// Walks depth first. A status outside benign() returns false through every level; running out of
// subkeys or losing the key to a deletion ends that level with true.
bool walk(HKEY key) {
    for (DWORD i = 0;; ++i) {
        std::u16string name(300, u'\0');
        // In: the buffer size in characters; out: the name's length without the terminator. It
        // must therefore be set again for each call.
        DWORD length = static_cast<DWORD>(name.size());
        const LSTATUS rc = RegEnumKeyEx(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS)
            return benign(rc);
        name.resize(length);
        HKEY child = nullptr;
        const LSTATUS opened = RegOpenKeyEx(key, name.c_str(), 0, KEY_READ, &child);
        // A child deleted between the enumeration and this open is skipped, and the walk goes on
        // with the next index.
        if (opened != ERROR_SUCCESS) {
            if (!benign(opened))
                return false;
            continue;
        }
        DWORD value = 0, size = sizeof value;
        const LSTATUS read =
            RegQueryValueEx(child, u"round", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        // churn() writes "round" only on the deepest keys, so not found is normal on k0 or deep.
        // The result is kept so that the child is closed before returning.
        const bool ok = benign(read) && walk(child);
        RegCloseKey(child);
        if (!ok)
            return false;
    }
}

bool walkTree() {
    HKEY tree = nullptr;
    const LSTATUS rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Shared\\Tree", 0, KEY_READ, &tree);
    // No tree at the moment counts as a successful walk.
    if (rc != ERROR_SUCCESS)
        return benign(rc);
    const bool ok = walk(tree);
    RegCloseKey(tree);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        // Stays false when an exception is caught, so a throwing round also ends the process with
        // 1.
        bool ok = false;
        try {
            ok = mode == "increment" ? increment() : mode == "churn" ? churn(i) : walkTree();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        if (!ok) {
            std::fprintf(stderr, "%s failed in round %d\n", mode.c_str(), i);
            return 1;
        }
    }
    return 0;
}
