// Several executions at once whose files have the same name: while QVRProcess is held elsewhere every worker
// waits with its file in the temporary folder; released, they take distinct names in the target folder.
#include <gtest/gtest.h>

#include <set>

#include "com/bstr.h"
#include "execution_fixture.h"
#include "os/folders.h"

namespace draventh::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 4;

TEST_F(Execution, ClashingNamesExecutedAtOnceEndInDistinctNames) {
    const fs::path target = work / "Scans";
    // Both the received name and the custom prefix's name exist in the target beforehand, so every
    // scan needs a counter, and a replaced file would show by its lost content.
    Write(target / "Doc.pdf", "kept Doc.pdf");
    Write(target / "Image.pdf", "kept Image.pdf");
    const CComPtr<IVarnoXBFlow> flow = NewFlow({
        {u"MoveToFolder", CComVariant(true)},
        {u"OverrdScanfileName", CComVariant(true)},
        {u"LaunchPgm", CComVariant(true)},
        {u"OverrdScanfileName/Fileformat_CustomPrefix", CComVariant(u"Image")},
        {u"MoveToFolder/TargetPath", CComVariant(CComBSTR(std::string_view(target.string())))},
        {u"LaunchPgm/AppPath", CComVariant(CComBSTR(std::string_view(launcher.string())))},
    });
    // The folder's name takes eight characters of the flow's ID, leaving out the first one.
    const fs::path temporary = tessaly::os::privateTempRoot() / ("QVR~" + IdOf(flow).substr(1, 8));
    std::string report;
    // The mutex must be held before the first Execute, or a worker could finish before the others
    // have arrived.
    const auto holder = Helper({"hold-mutex", "QVRProcess"}, report);
    ASSERT_EQ(report, "held");
    for (int i = 0; i < kFiles; ++i) {
        // Separate session folders allow the same file name four times; the differing contents
        // tell the scans apart later.
        const fs::path received = ftpRoot / ("session" + std::to_string(i)) / "Doc.pdf";
        Write(received, "scan " + std::to_string(i));
        ASSERT_EQ(flow->Execute(CComBSTR(std::string_view(received.string())), CComBSTR(u""), 0, 0,
                                VARIANT_FALSE, nullptr),
                  S_OK);
    }
    EXPECT_EQ(Tree(temporary).size(), static_cast<std::size_t>(kFiles))
        << "every file waits under a name of its own";
    // The holder dies without releasing the mutex in order, and the waiting workers must still get
    // it.
    Kill(*holder);
    // One launch for each file is awaited before the target is read.
    ASSERT_TRUE(WaitFor([&] { return Launches().size() == kFiles; }));
    std::set<std::string> names, contents, launched;
    for (const auto& [path, content] : Tree(target)) {
        names.insert(path);
        contents.insert(content);
    }
    for (const auto& run : Launches())
        launched.insert(fs::path(run.at(0)).filename().string());
    // Counters start at 2, so four scans beside Image.pdf end at Image(5).pdf. Which scan gets
    // which number is open, hence the separate sets of names and contents.
    EXPECT_EQ(names, (std::set<std::string>{"Doc.pdf", "Image.pdf", "Image(2).pdf", "Image(3).pdf",
                                            "Image(4).pdf", "Image(5).pdf"}));
    EXPECT_EQ(contents, (std::set<std::string>{"kept Doc.pdf", "kept Image.pdf", "scan 0", "scan 1", "scan 2",
                                               "scan 3"}));
    EXPECT_EQ(launched,
              (std::set<std::string>{"Image(2).pdf", "Image(3).pdf", "Image(4).pdf", "Image(5).pdf"}));
    EXPECT_TRUE(Tree(temporary).empty());
}

} // namespace
} // namespace draventh::testing
