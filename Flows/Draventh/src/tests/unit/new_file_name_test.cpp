// Free names for files whose name is taken: the counter rules, what counts as taken, the length limit, and
// placing a file under a name that is taken meanwhile.
#include "steps/new_file_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "XBSDKLib.h"
#include "os/folders.h"
#include "records.h"

namespace draventh {
namespace {

namespace fs = std::filesystem;

class NewNames : public ::testing::Test {
protected:
    void SetUp() override {
        folder = (temp.path() / "Scans").string();
        fs::create_directory(folder);
        events = temp.path() / "events.jsonl";
        setenv("TESSALY_EVENTLOG", events.c_str(), 1);
    }
    void TearDown() override { unsetenv("TESSALY_EVENTLOG"); }
    void Make(const std::string& name) const { std::ofstream(fs::path(folder) / name) << name; }

    tessaly::os::PrivateTempFolder temp;
    std::string folder;
    fs::path events;
};

struct Case {
    std::vector<std::string> existing;
    std::string base, extension;
    std::string expected; // the file name chosen
};

TEST_F(NewNames, TheCounterRules) {
    const Case cases[] = {
        {{}, "Doc", ".pdf", "Doc.pdf"},
        {{"Doc.pdf"}, "Doc", ".pdf", "Doc(2).pdf"},
        {{"Doc.pdf", "Doc(2).pdf"}, "Doc", ".pdf", "Doc(3).pdf"},
        // The counter of a taken name is dropped and counting starts again from the base.
        {{"Doc(2).pdf"}, "Doc(2)", ".pdf", "Doc(3).pdf"},
        {{"Doc (7).pdf"}, "Doc (7)", ".pdf", "Doc(2).pdf"},
        {{"Doc(-3).pdf"}, "Doc(-3)", ".pdf", "Doc(2).pdf"},
        {{"Doc( 4 ).pdf"}, "Doc( 4 )", ".pdf", "Doc(2).pdf"},
        // Only a counter written as its decimal form is one.
        {{"Doc(02).pdf"}, "Doc(02)", ".pdf", "Doc(02)(2).pdf"},
        {{"Doc(0).pdf"}, "Doc(0)", ".pdf", "Doc(0)(2).pdf"},
        {{"Doc(+2).pdf"}, "Doc(+2)", ".pdf", "Doc(+2)(2).pdf"},
        {{"Doc(x).pdf"}, "Doc(x)", ".pdf", "Doc(x)(2).pdf"},
        // Whatever the extension and its letter case: taken is taken.
        {{"Doc.PDF"}, "Doc", ".PDF", "Doc(2).PDF"},
        {{"Doc.PDF"}, "Doc", ".pdf", "Doc.pdf"},
        {{"Doc.xml", "Doc(2).xml"}, "Doc", ".xml", "Doc(3).xml"},
        {{"Doc.docx"}, "Doc", ".docx", "Doc(2).docx"},
        {{"README"}, "README", "", "README(2)"},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::create_directory(folder);
        for (const std::string& name : c.existing)
            Make(name);
        const NewFileName found = GenerateNewFileName(folder, c.base, c.extension, 1, kFlowExtensions);
        EXPECT_EQ(found.status, NewFileName::Done) << c.base;
        EXPECT_EQ(found.fileName, c.expected) << c.base << c.extension;
        EXPECT_EQ(found.fullPath, folder + "/" + c.expected);
    }
}

TEST_F(NewNames, AFolderOrALinkAtTheNameTakesIt) {
    fs::create_directory(fs::path(folder) / "Doc.pdf");
    fs::create_symlink("/nowhere", fs::path(folder) / "Doc(2).pdf");
    EXPECT_TRUE(PathTaken(folder + "/Doc(2).pdf")) << "a dangling link";
    EXPECT_FALSE(PathTaken(folder + "/Doc*.pdf")) << "exact paths, no patterns";
    EXPECT_EQ(GenerateNewFileName(folder, "Doc", ".pdf", 1, kFlowExtensions).fileName, "Doc(3).pdf");
    // Another folder's names, when the caller asks for them too.
    const NewFileName both =
        GenerateNewFileName(folder, "Doc", ".pdf", 1, kFlowExtensions,
                            [](const std::string& name) { return name == "Doc(3).pdf"; });
    EXPECT_EQ(both.fileName, "Doc(4).pdf");
}

TEST_F(NewNames, AListWithoutItemsOrAFolderThatCannotBeSearchedGivesNoName) {
    Make("Doc.pdf");
    EXPECT_EQ(GenerateNewFileName(folder, "Doc", ".pdf", 1, ";,.").status, NewFileName::NoItems);
    EXPECT_EQ(GenerateNewFileName(folder, "Doc", ".pdf", 1, "").status, NewFileName::NoItems);
    // Below a file nothing can be told about a name: it is neither free nor taken.
    EXPECT_EQ(GenerateNewFileName(folder + "/Doc.pdf/inner", "Doc", ".pdf", 1, kFlowExtensions).status,
              NewFileName::Undecided);
}

TEST_F(NewNames, ACandidateOverTheLimitIsReportedAndEndsTheSearch) {
    // folder + "/" + base + "(2).pdf" is 259 characters.
    const std::string base(kMaxGeneratedPath - folder.size() - 1 - 7 + 1, 'n');
    Make(base + ".pdf");
    const NewFileName found =
        GenerateNewFileName(folder, base, ".pdf", TLB_QVR_E_MOVFIL_GENFIL_ERR, kFlowExtensions);
    EXPECT_EQ(found.status, NewFileName::TooLong);
    EXPECT_TRUE(found.fullPath.empty());
    const auto records = testing::ReadEvents(events);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, "XBSDK.VarnoFlowLgcy.1");
    EXPECT_EQ(records[0].type, 1);
    EXPECT_EQ(records[0].eventId, static_cast<std::uint32_t>(TLB_QVR_E_MOVFIL_GENFIL_ERR));
    EXPECT_EQ(records[0].strings, (std::vector<std::string>{"259", folder + "/" + base + "(2).pdf"}));
    // One character less fits.
    fs::remove(fs::path(folder) / (base + ".pdf"));
    Make(base.substr(1) + ".pdf");
    EXPECT_EQ(GenerateNewFileName(folder, base.substr(1), ".pdf", 1, kFlowExtensions).fileName,
              base.substr(1) + "(2).pdf");
}

TEST_F(NewNames, APlacementMovesOnWhenTheNameIsTakenMeanwhile) {
    Make("Doc.pdf");
    std::vector<std::string> tried;
    const Placement placement = PlaceUnderFreeName(folder, "Doc.pdf", 1, [&](const std::string& to) {
        tried.push_back(fs::path(to).filename().string());
        if (tried.size() == 1) {
            Make("Doc(2).pdf"); // another process was quicker
            return Placed::Taken;
        }
        return Placed::Yes;
    });
    EXPECT_TRUE(placement.placed);
    EXPECT_EQ(placement.destination, folder + "/Doc(3).pdf");
    EXPECT_EQ(tried, (std::vector<std::string>{"Doc(2).pdf", "Doc(3).pdf"}));
    const Placement failed =
        PlaceUnderFreeName(folder, "New.pdf", 1, [](const std::string&) { return Placed::No; });
    EXPECT_FALSE(failed.placed);
    EXPECT_EQ(failed.destination, folder + "/New.pdf");
}

} // namespace
} // namespace draventh
