/*
 * Exercises the registry API within one process: names, value types, refused input, deletion,
 * transactions and file modes. The tests go through the public calls and read back what they
 * wrote, with small helpers that convert between UTF-16 strings and the raw bytes the API takes.
 * They share the two hives of the current data root, so each works under key names of its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "registry/registry.h"

namespace {

// An open key closed at the end of the scope.
struct Key {
    // Owned by this struct, so a Key must not be copied, or both copies would close the same
    // handle. It stays null when an open or create fails, and nothing is closed then.
    HKEY h = nullptr;
    ~Key() {
        if (h)
            RegCloseKey(h);
    }
};

LSTATUS setString(HKEY key, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ) {
    std::u16string data(text);
    // The size is in bytes and includes the terminator: the text x is stored as (1 + 1) * 2 = 4
    // bytes.
    return RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
}

std::u16string getString(HKEY key, const char16_t* name) {
    // The first call passes no buffer and learns the size, the second fetches the data. A size of
    // 4 gives two characters, and the stored terminator is then dropped. Any failure of the first
    // call, not just an absent value, reads as <missing>.
    DWORD size = 0, type = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return u"<missing>";
    std::u16string text(size / sizeof(char16_t), u'\0');
    EXPECT_EQ(RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size),
              ERROR_SUCCESS);
    if (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

std::vector<std::u16string> subkeys(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        std::u16string name(256, u'\0');
        // Reset for each index, because the call replaces the capacity with the length of the name
        // it returned.
        DWORD length = static_cast<DWORD>(name.size());
        const LSTATUS rc = RegEnumKeyEx(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(rc, ERROR_SUCCESS);
        name.resize(length);
        names.push_back(name);
    }
    return names;
}

} // namespace

TEST(Registry, KeyNamesAreCaseInsensitiveAndKeepTheirSpelling) {
    Key created, opened;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\VarnoLabs\\Ferravel", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &created.h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // The same path in other letter case must lead to the existing key, which the disposition
    // shows.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"software\\varnolabs\\FERRAVEL", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &opened.h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(setString(created.h, u"InstalledLocation", u"/opt/x"), ERROR_SUCCESS);
    EXPECT_EQ(getString(opened.h, u"installedlocation"), u"/opt/x");
    Key software;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &software.h), ERROR_SUCCESS);
    Key vendor;
    ASSERT_EQ(RegOpenKeyEx(software.h, u"VARNOLABS", 0, KEY_READ, &vendor.h), ERROR_SUCCESS);
    // The key was last opened as FERRAVEL, yet enumeration answers the spelling it was created
    // with.
    EXPECT_EQ(subkeys(vendor.h), std::vector<std::u16string>{u"Ferravel"});
}

TEST(Registry, ValueTypesRoundTrip) {
    Key key;
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, u"Values", &key.h), ERROR_SUCCESS);
    const DWORD number = 4687;
    const BYTE binary[] = {0, 1, 2, 0xFF};
    // The literal adds a terminator of its own after the two written ones: 3 + 1 + 3 + 1 + 1 = 9
    // characters, 18 bytes. That last zero ends the list.
    const char16_t multi[] = u"one\0two\0";
    ASSERT_EQ(setString(key.h, nullptr, u"default"), ERROR_SUCCESS);
    ASSERT_EQ(setString(key.h, u"Expand", u"$HOME/x", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.h, u"Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.h, u"Blob", 0, REG_BINARY, binary, 4), ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueEx(key.h, u"List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.h, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

    // A null name and an empty name must both reach the default value.
    EXPECT_EQ(getString(key.h, nullptr), u"default");
    EXPECT_EQ(getString(key.h, u""), u"default");
    DWORD type = 0, read = 0, size = sizeof read;
    ASSERT_EQ(RegQueryValueEx(key.h, u"PORT", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(read, 4687u);
    BYTE small[2];
    size = sizeof small;
    // Two bytes of room for four: the call refuses but still answers the needed size.
    EXPECT_EQ(RegQueryValueEx(key.h, u"Blob", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    char16_t list[16];
    size = sizeof list;
    ASSERT_EQ(RegQueryValueEx(key.h, u"List", nullptr, &type, reinterpret_cast<BYTE*>(list), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(size, sizeof multi);
    EXPECT_EQ(std::memcmp(list, multi, sizeof multi), 0);
    // Starts at a wrong number to show that the size is written even for an empty value.
    size = 99;
    ASSERT_EQ(RegQueryValueEx(key.h, u"Empty", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(RegQueryValueEx(key.h, u"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

    DWORD values = 0, longest = 0;
    ASSERT_EQ(RegQueryInfoKey(key.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest,
                              nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The default value counts as one of the six. The longest name is Expand with 6 characters;
    // Empty has 5.
    EXPECT_EQ(values, 6u);
    EXPECT_EQ(longest, 6u);

    std::u16string name(64, u'\0');
    DWORD length = static_cast<DWORD>(name.size());
    ASSERT_EQ(RegEnumValue(key.h, 0, name.data(), &length, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(name.substr(0, length), u""); // the default value sorts first
    EXPECT_EQ(RegDeleteValue(key.h, u"blob"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key.h, u"blob"), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, BadInputIsRefused) {
    Key key;
    // Each of these paths contains an empty name: in the middle, at the front and at the end. The
    // fourth has a single name of 256 characters, which is over the limit.
    EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"a\\\\b", &key.h), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"\\lead", &key.h), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"trail\\", &key.h), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, std::u16string(256, u'k').c_str(), &key.h),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.h, nullptr);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"No\\Such\\Key", 0, KEY_READ, &key.h), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Checked", &key.h), ERROR_SUCCESS);
    const DWORD n = 1;
    // A REG_DWORD must be 4 bytes long. The next call claims 3 bytes but gives no data.
    EXPECT_EQ(RegSetValueEx(key.h, u"d", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 2),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueEx(key.h, u"d", 0, REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueEx(nullptr, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // Text that looks like SQL is only a name.
    Key odd;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"x'); DROP TABLE keys; --", &odd.h), ERROR_SUCCESS);
    Key again;
    // The keys table must still be there and hold its rows, as names reach SQLite as bound
    // parameters and not as part of the statement.
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"Checked", &again.h), ERROR_SUCCESS);
}

TEST(Registry, DeletingKeys) {
    Key root;
    // The handle belongs to the last name of the path, b, and not to Tree.
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Tree\\a\\b", &root.h), ERROR_SUCCESS);
    ASSERT_EQ(setString(root.h, u"v", u"x"), ERROR_SUCCESS);
    Key tree;
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"Tree", &tree.h), ERROR_SUCCESS);
    // Refused because a still has the subkey b; RegDeleteKey does not remove a key with children.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Tree\\a"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(setString(tree.h, u"kept", u"?"), ERROR_SUCCESS);
    // Without a path the key itself stays open and usable, while its value kept and the subkey a
    // go. The cascade takes b along with a, which is why root.h is answered as deleted below.
    ASSERT_EQ(RegDeleteTree(tree.h, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(subkeys(tree.h).empty());
    EXPECT_EQ(getString(tree.h, u"kept"), u"<missing>");
    // A handle to a key deleted meanwhile answers ERROR_KEY_DELETED.
    EXPECT_EQ(setString(root.h, u"v", u"y"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, u"TREE"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, u"Tree"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u""), ERROR_INVALID_PARAMETER);
}

TEST(Registry, EveryCallOnADeletedKeySaysSo) {
    Key gone;
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, u"Gone", &gone.h), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"Gone"), ERROR_SUCCESS);
    HKEY k = gone.h;
    char16_t name[16];
    DWORD length = 16, count = 0;
    Key sub;
    // The list is evaluated in order, and each call must notice the deleted key before anything
    // else. The arguments are chosen so that a later check would answer differently: the value v
    // and the subkey s do not exist, and index 0 would be past the end of an empty key.
    const std::pair<const char*, LSTATUS> calls[] = {
        {"query value", RegQueryValueEx(k, u"v", nullptr, nullptr, nullptr, nullptr)},
        {"set value", setString(k, u"v", u"x")},
        {"delete value", RegDeleteValue(k, u"v")},
        {"enumerate keys", RegEnumKeyEx(k, 0, name, &length, nullptr, nullptr, nullptr, nullptr)},
        {"enumerate values", RegEnumValue(k, 0, name, &length, nullptr, nullptr, nullptr, nullptr)},
        {"query info", RegQueryInfoKey(k, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr)},
        {"open", RegOpenKey(k, u"s", &sub.h)},
        {"create", RegCreateKey(k, u"s", &sub.h)},
        {"delete key", RegDeleteKey(k, u"s")},
        {"delete tree", RegDeleteTree(k, nullptr)},
    };
    for (const auto& [call, status] : calls)
        EXPECT_EQ(status, ERROR_KEY_DELETED) << call;
    // Neither open nor create may hand out a handle below a deleted key.
    EXPECT_EQ(sub.h, nullptr);
}

TEST(Registry, ClassesRootIsPartOfTheMachineHive) {
    Key clsid;
    ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, u"CLSID\\{0}", &clsid.h), ERROR_SUCCESS);
    Key same;
    // HKEY_CLASSES_ROOT stands for SOFTWARE\Classes in the machine hive, so the key is reachable
    // by that path too, in any letter case. The user hive must not have gained it.
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"Software\\Classes\\clsid\\{0}", &same.h), ERROR_SUCCESS);
    Key user;
    EXPECT_EQ(RegOpenKey(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID", &user.h), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, TransactionsCommitOrUndo) {
    Key key;
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, u"Tx", &key.h), ERROR_SUCCESS);
    {
        // The write below joins this transaction because it comes from the same thread and goes to
        // the same hive. Leaving the block without commit rolls it back.
        tessaly::registry::Transaction tx(HKEY_CURRENT_USER);
        ASSERT_EQ(setString(key.h, u"undone", u"1"), ERROR_SUCCESS);
    }
    EXPECT_EQ(getString(key.h, u"undone"), u"<missing>");
    {
        tessaly::registry::Transaction tx(HKEY_CURRENT_USER);
        ASSERT_EQ(setString(key.h, u"done", u"1"), ERROR_SUCCESS);
        EXPECT_EQ(tx.commit(), ERROR_SUCCESS);
        // The first commit ends the transaction, so a second has nothing to act on.
        EXPECT_EQ(tx.commit(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(getString(key.h, u"done"), u"1");
}

TEST(Registry, FilesAreOwnerOnly) {
    Key user, machine;
    // One key in each hive makes sure that both database files exist before their modes are
    // checked.
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, u"Perm", &user.h), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Perm", &machine.h), ERROR_SUCCESS);
    const std::string folder = tessaly::registry::registryFolder();
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. 0700 lets the owner enter the
    // folder; the files need no execute bit and have 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* file : {"/machine.db", "/user.db"}) {
        ASSERT_EQ(stat((folder + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}
