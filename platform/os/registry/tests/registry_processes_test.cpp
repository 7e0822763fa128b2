/*
 * Runs several worker processes at the same time and then checks the machine hive they leave
 * behind. The result is read twice: through the registry API, and through a separate read-only
 * SQLite connection that looks for damage and orphaned rows.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "testsupport/process.h"

using tessaly::testing::Subprocess;

namespace {

void runAll(const std::vector<std::vector<std::string>>& commands) {
    std::vector<std::unique_ptr<Subprocess>> children;
    // Each Subprocess is made before the first finish is called; waiting inside this loop would
    // run the workers one after another.
    for (const auto& argv : commands)
        children.push_back(std::make_unique<Subprocess>(argv));
    for (auto& child : children) {
        const auto result = child->finish(std::chrono::minutes(4));
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
}

// The machine hive passes SQLite's integrity check and has no key without its parent.
void expectSoundStore() {
    sqlite3* db = nullptr;
    const std::string path = tessaly::registry::registryFolder() + "/machine.db";
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    auto scalar = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        // The text belongs to the statement, so it is copied before sqlite3_finalize.
        std::string text(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return text;
    };
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    // SQLite's integrity check does not cover foreign keys, so rows without their parent are
    // counted separately, here for keys and below for values.
    EXPECT_EQ(scalar("SELECT count(*) FROM keys k WHERE parent IS NOT NULL AND "
                     "NOT EXISTS (SELECT 1 FROM keys p WHERE p.id = k.parent)"),
              "0");
    EXPECT_EQ(
        scalar("SELECT count(*) FROM vals v WHERE NOT EXISTS (SELECT 1 FROM keys k WHERE k.id = v.key)"),
        "0");
    sqlite3_close(db);
}

} // namespace

TEST(RegistryProcesses, ConcurrentIncrementsAreNotLost) {
    constexpr int processes = 6, increments = 60;
    std::vector<std::vector<std::string>> commands(
        processes, {REGISTRY_WORKER, "increment", std::to_string(increments)});
    runAll(commands);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"Shared", &key), ERROR_SUCCESS);
    DWORD value = 0, size = sizeof value;
    ASSERT_EQ(RegQueryValueEx(key, u"Counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // 6 workers with 60 increments each must give 360. Two workers reading the same old value
    // would lose an increment and leave less.
    EXPECT_EQ(value, DWORD(processes * increments));
    expectSoundStore();
}

TEST(RegistryProcesses, RecursiveDeleteRacingEnumeration) {
    runAll({{REGISTRY_WORKER, "churn", "150"},
            {REGISTRY_WORKER, "churn", "150"},
            {REGISTRY_WORKER, "walk", "400"},
            {REGISTRY_WORKER, "walk", "400"}});
    expectSoundStore();
    HKEY key = nullptr;
    // The tree has to be gone once the workers finish, so an open must not find a leftover key.
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"Shared\\Tree", &key), ERROR_FILE_NOT_FOUND);
}
