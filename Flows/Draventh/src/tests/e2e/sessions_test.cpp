// Scan sessions as the scan receiving service hands them over: the job file first, then its scans, while a
// second session runs on another flow; and what a flow object answers for its own latest file.
#include <gtest/gtest.h>

#include "com/bstr.h"
#include "execution_fixture.h"

namespace draventh::testing {
namespace {

namespace fs = std::filesystem;

// Names go into the text as given, in order and without XML escaping, so a repeated name gives a
// repeated entry and callers must pass names that need no escaping.
std::string JobFileOf(const std::vector<std::string>& names) {
    std::string text = "<?xml version=\"1.0\"?>\n<metadata>\n  <files>\n";
    for (const std::string& name : names)
        text += "    <file><fileName>" + name + "</fileName></file>\n";
    return text + "  </files>\n</metadata>\n";
}

class Sessions : public Execution {
protected:
    struct Session {
        CComPtr<IVarnoXBFlow> flow;
        fs::path received, target;
        fs::path Job() const { return received / "job.xml"; }
    };
    Session Open(const std::string& name) {
        // Both flows carry the same options apart from the target folder. For "first", scans
        // arrive in ftpRoot/first and end in work/first, so neither session can cause a name clash
        // in the other's folder.
        Session session{NewFlow({{u"MoveToFolder", CComVariant(true)},
                                 {u"OverrdScanfileName", CComVariant(true)},
                                 {u"OverrdScanfileName/Fileformat_CustomPrefix", CComVariant(u"Image")},
                                 {u"MoveToFolder/TargetPath",
                                  CComVariant(CComBSTR(std::string_view((work / name).string())))}}),
                        ftpRoot / name, work / name};
        // Doc.pdf is listed twice and once more as doc.PDF. An update that replaced every match,
        // or matched without regard to case, would therefore change more entries than the test
        // expects.
        Write(session.Job(), JobFileOf({"Doc.pdf", "Doc.pdf", "doc.PDF", "Page.pdf"}));
        // The content carries the session name, so a scan delivered to the wrong session is caught
        // by its bytes even though both sessions use the same file names.
        Write(session.received / "Doc.pdf", name + " Doc");
        Write(session.received / "Page.pdf", name + " Page");
        return session;
    }
    // Execute as the hand-off calls it: the job file's path with every file.
    static void Hand(const Session& session, const std::string& name) {
        // A failed ASSERT only returns from Hand, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(session.flow->Execute(CComBSTR(std::string_view((session.received / name).string())),
                                        CComBSTR(std::string_view(session.Job().string())), 0, 0,
                                        VARIANT_FALSE, nullptr),
                  S_OK)
            << name;
    }
    // The file names a job file lists, as xmllint reads them.
    static std::string Listed(const fs::path& job) {
        // text() selects the name nodes in document order, so the caller's comparison checks the
        // order of the entries as well as their names.
        const auto lint =
            tessaly::testing::runProcess({"xmllint", "--xpath", "//fileName/text()", job.string()});
        EXPECT_EQ(lint.exitCode, 0) << lint.err;
        return lint.out;
    }
};

// State kept per process instead of per flow would show here: the scans arrive as first, second,
// second, first, after both job files are already in.
TEST_F(Sessions, EachSessionsScansUpdateOnlyTheirOwnJobFile) {
    const Session first = Open("first"), second = Open("second");
    // The two sessions overlap: each one's job file arrives before the other's scans.
    ASSERT_NO_FATAL_FAILURE(Hand(first, "job.xml"));
    ASSERT_NO_FATAL_FAILURE(Hand(second, "job.xml"));
    // The job file is renamed like a scan: the prefix replaces job, the extension stays, and
    // job.xml becomes Image.xml.
    EXPECT_EQ(OutputOf(first.flow), (first.target / "Image.xml").string());
    EXPECT_EQ(OutputOf(second.flow), (second.target / "Image.xml").string());
    ASSERT_NO_FATAL_FAILURE(Hand(first, "Doc.pdf"));
    ASSERT_NO_FATAL_FAILURE(Hand(second, "Doc.pdf"));
    ASSERT_NO_FATAL_FAILURE(Hand(second, "Page.pdf"));
    ASSERT_NO_FATAL_FAILURE(Hand(first, "Page.pdf"));
    // Page.pdf gets the number because Doc.pdf already took Image.pdf in the same folder.
    // Image.xml does not count as a clash, since its extension differs.
    EXPECT_EQ(OutputOf(first.flow), (first.target / "Image (2).pdf").string());
    EXPECT_EQ(OutputOf(second.flow), (second.target / "Image (2).pdf").string());
    for (const Session* session : {&first, &second}) {
        // The last component of the target path is the name given to Open, so "first" here also
        // gives the expected content "first Doc".
        const std::string name = session->target.filename().string();
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::exists(session->Job())) << "the job file was moved";
        EXPECT_EQ(Read(session->target / "Image.pdf"), name + " Doc");
        EXPECT_EQ(Read(session->target / "Image (2).pdf"), name + " Page");
        // Only the first exact entry of each name took the new name.
        EXPECT_EQ(Listed(session->target / "Image.xml"), "Image.pdf\nDoc.pdf\ndoc.PDF\nImage (2).pdf\n");
    }
}

TEST_F(Sessions, EachFlowObjectAnswersForItsOwnLatestFile) {
    const CComPtr<IVarnoXBFlow> a = NewFlow(
        {{u"MoveToFolder", CComVariant(true)},
         {u"MoveToFolder/TargetPath", CComVariant(CComBSTR(std::string_view((work / "A").string())))}});
    const CComPtr<IVarnoXBFlow> b = NewFlow({});
    EXPECT_EQ(OutputOf(b), ftpRoot.string()) << "before any file: the FTP root folder";
    Write(ftpRoot / "in" / "a.pdf", "a");
    Write(ftpRoot / "in" / "b.pdf", "b");
    // An empty job path, a zero cookie and a null callback are accepted: the file is processed
    // without a session and without reports.
    ASSERT_EQ(a->Execute(CComBSTR(std::string_view((ftpRoot / "in" / "a.pdf").string())), CComBSTR(u""), 0, 0,
                         VARIANT_FALSE, nullptr),
              S_OK);
    ASSERT_EQ(b->Execute(CComBSTR(std::string_view((ftpRoot / "in" / "b.pdf").string())), CComBSTR(u""), 0, 0,
                         VARIANT_FALSE, nullptr),
              S_OK);
    // Flow b ran after a, yet a still answers with its own moved file. An answer shared by the
    // process would be b.pdf here.
    EXPECT_EQ(OutputOf(a), (work / "A" / "a.pdf").string());
    EXPECT_EQ(OutputOf(b), (ftpRoot / "in" / "b.pdf").string()) << "a flow without steps leaves the file";
    // A file that is gone is answered in the FTP root folder by its name.
    fs::remove(work / "A" / "a.pdf");
    // The answer is worked out when asked, not fixed by Execute: with work/A/a.pdf gone, only the
    // name a.pdf is kept and placed under ftpRoot.
    EXPECT_EQ(OutputOf(a), (ftpRoot / "a.pdf").string());
}

TEST_F(Sessions, AReceivedNameIsAnExactPath) {
    const CComPtr<IVarnoXBFlow> flow = NewFlow({{u"MoveToFolder", CComVariant(true)}});
    Write(ftpRoot / "in" / "Doc.pdf", "scan");
    Mark();
    // The first three would each match Doc.pdf if they were expanded as patterns, the question
    // mark standing for the dot. The last matches nothing in either reading.
    for (const char* name : {"Doc*.pdf", "Doc?pdf", "D*", "missing.pdf"}) {
        const std::string path = (ftpRoot / "in" / name).string();
        EXPECT_EQ(
            flow->Execute(CComBSTR(std::string_view(path)), CComBSTR(u""), 0, 0, VARIANT_FALSE, nullptr),
            E_INVALIDARG)
            << name;
    }
    // A null path is refused with the same code as a missing file, and is also logged as a failed
    // execution.
    EXPECT_EQ(flow->Execute(nullptr, CComBSTR(u""), 0, 0, VARIANT_FALSE, nullptr), E_INVALIDARG);
    EXPECT_EQ(Read(ftpRoot / "in" / "Doc.pdf"), "scan") << "nothing was processed";
    const auto lines = FlowLogSinceMark();
    EXPECT_TRUE(Contains(lines, "VarnoFlowLgcy Execution of " + (ftpRoot / "in" / "Doc*.pdf").string() +
                                    " Started "));
    // Five failures are the four names of the loop plus the null path, so each refused call logs
    // this line exactly once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Execution of VarnoFlowLgcy Failed(Inside Catch)"), 5);
}

} // namespace
} // namespace draventh::testing
