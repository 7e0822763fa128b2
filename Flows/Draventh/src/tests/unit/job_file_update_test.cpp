// The new name of a renamed scan in its session's job file, as an independent reader (xmllint) sees it.
#include "steps/job_file_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "com/runtime.h"
#include "os/folders.h"
#include "records.h"
#include "testsupport/process.h"

namespace draventh {
namespace {

namespace fs = std::filesystem;

// Checks how UpdateJobFile puts a scan's new name into the fileName entries of a job file. Files
// and Entry build small documents of the expected shape, metadata/files/file/fileName, and each
// test writes one to a private folder, runs the update and looks at the result. Successful updates
// are read back with xmllint; where nothing may change, the whole file is compared byte for byte.
std::string Files(const std::string& children) {
    return "<?xml version=\"1.0\"?>\n<metadata>\n  <files>\n" + children + "  </files>\n</metadata>\n";
}

std::string Entry(const std::string& name) {
    return "    <file><fileName>" + name + "</fileName></file>\n";
}

class JobFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        job = temp.path() / "job.xml";
    }
    void TearDown() override { CoUninitialize(); }
    // The names in the job file, in order, as xmllint reads them.
    std::string Names() const {
        // With --nocdata, CDATA sections count as plain text, so a name is found whichever way it
        // was written. xmllint must be installed.
        const auto lint = tessaly::testing::runProcess(
            {"xmllint", "--xpath", "//fileName/text()", "--nocdata", job.string()});
        EXPECT_EQ(lint.exitCode, 0) << lint.err;
        return lint.out;
    }

    tessaly::os::PrivateTempFolder temp;
    fs::path job;
};

TEST_F(JobFile, OnlyTheFirstExactEntryTakesTheNewName) {
    std::ofstream(job) << Files(Entry("doc.PDF") + Entry("Doc.pdf") + Entry("Doc.pdf"));
    // The new name is given as a full path, but just its last part is stored. The first entry
    // differs in case and is passed over, the second matches, and the third, a duplicate, stays.
    UpdateJobFile(job.string(), "Doc.pdf", "/target/Image (3).pdf");
    EXPECT_EQ(Names(), "doc.PDF\nImage (3).pdf\nDoc.pdf\n");
}

TEST_F(JobFile, ANameThatDiffersInCaseOrIsMissingChangesNothing) {
    const std::string original = Files(Entry("DOC.pdf") + Entry("Other.pdf"));
    // "Doc" shows that the extension is part of the comparison.
    for (const char* name : {"Doc.pdf", "Missing.pdf", "Doc"}) {
        std::ofstream(job) << original;
        UpdateJobFile(job.string(), name, "/target/Image.pdf");
        // Comparing the raw text also catches a file that was saved again with the same names but
        // another layout.
        EXPECT_EQ(testing::ReadFile(job), original) << name;
    }
}

TEST_F(JobFile, AChildWithoutAFileNameEndsTheSearch) {
    // Doc.pdf would match, but the child before it has no fileName, and the search stops there.
    const std::string original = Files("    <file><size>1</size></file>\n" + Entry("Doc.pdf"));
    std::ofstream(job) << original;
    UpdateJobFile(job.string(), "Doc.pdf", "/target/Image.pdf");
    EXPECT_EQ(testing::ReadFile(job), original);
}

TEST_F(JobFile, ADocumentOfAnotherShapeOrNoneIsLeftAlone) {
    // In turn: no files element, a different root element, a document cut off before its closing
    // tags, and plain text.
    const std::string shapes[] = {"<metadata><pages/></metadata>",
                                  "<other><files>" + Entry("Doc.pdf") + "</files></other>",
                                  "<metadata><files>" + Entry("Doc.pdf"), "not xml at all"};
    for (const std::string& shape : shapes) {
        std::ofstream(job) << shape;
        UpdateJobFile(job.string(), "Doc.pdf", "/target/Image.pdf");
        EXPECT_EQ(testing::ReadFile(job), shape);
    }
    fs::remove(job);
    // A missing job file must not be created by the update.
    UpdateJobFile(job.string(), "Doc.pdf", "/target/Image.pdf");
    EXPECT_FALSE(fs::exists(job));
}

} // namespace
} // namespace draventh
