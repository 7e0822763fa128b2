// One table: flag combinations times received files, on a target folder holding clashing names. For each
// file: where it ends and under which name, whether the received file stays, what the callback or the sink
// is told, the event-log records, the flow-log lines and GetOutputFilePath; and every file that was there
// before is byte for byte as it was.
#include <gtest/gtest.h>

#include <array>

#include "XBSDKLib.h"
#include "com/bstr.h"
#include "execution_fixture.h"
#include "os/folders.h"

namespace draventh::testing {
namespace {

namespace fs = std::filesystem;

// The position in this array is the key to Combination::ends, so the two must be changed together.
// The names cover an extension in capitals, a job file, a format that the image step skips, and
// quotes and wildcard characters that must be taken literally.
constexpr std::array<const char*, 7> kFiles{
    "Doc.pdf", "Doc.PDF", "Doc.docx", "job.xml", "Doc.xps", "Compressed Doc.pdf", "Doc \"q\" *?.pdf"};
// What the target folder holds before each file arrives.
constexpr std::array<const char*, 6> kClashes{"Doc.pdf",  "Doc(2).pdf", "Doc.PDF",
                                              "Doc.docx", "Image.pdf",  "Image (2).pdf"};

// The table fills this by position, so a flag added or moved here shifts the meaning of each row's
// unlabelled booleans without a compile error.
struct Combination {
    const char* name;
    bool move, rename, image, launch, email, keepCopy;
    bool sink; // the steps are reported to an advised sink, else to the callback
    // Where each file of kFiles ends: T the target folder, S the folder it was received in, R the FTP root.
    std::array<const char*, 7> ends;
};

// Clashes are counted per exact name. A plain move finds Doc.pdf and Doc(2).pdf taken and gives
// Doc(3).pdf, while Doc.PDF only clashes with itself and gives Doc(2).PDF. A rename numbers with a
// space, so Image.pdf and Image (2).pdf lead to Image (3).pdf. With a launch the rename is
// reported before the move, and the move then settles the clash in its own style: Image(2).pdf.
const Combination kCombinations[] = {
    {"move",
     true,
     false,
     false,
     false,
     false,
     false,
     false,
     {"T/Doc(3).pdf", "T/Doc(2).PDF", "T/Doc(2).docx", "T/job.xml", "T/Doc.xps", "T/Compressed Doc.pdf",
      "T/Doc \"q\" *?.pdf"}},
    {"move, keep copy",
     true,
     false,
     false,
     false,
     false,
     true,
     true,
     {"T/Doc(3).pdf", "T/Doc(2).PDF", "T/Doc(2).docx", "T/job.xml", "T/Doc.xps", "T/Compressed Doc.pdf",
      "T/Doc \"q\" *?.pdf"}},
    {"move, rename",
     true,
     true,
     false,
     false,
     false,
     false,
     false,
     {"T/Image (3).pdf", "T/Image.PDF", "T/Image.docx", "T/Image.xml", "T/Image.xps", "T/Image (3).pdf",
      "T/Image (3).pdf"}},
    {"rename",
     false,
     true,
     false,
     false,
     false,
     false,
     true,
     {"S/Image.pdf", "S/Image.PDF", "S/Image.docx", "S/Image.xml", "S/Image.xps", "S/Image.pdf",
      "S/Image.pdf"}},
    {"move, image deleting the metadata",
     true,
     false,
     true,
     false,
     false,
     false,
     false,
     {"T/Doc(3).pdf", "T/Doc(2).PDF", "T/Doc(2).docx", "S/job.xml", "T/Doc.xps", "T/Compressed Doc.pdf",
      "T/Doc \"q\" *?.pdf"}},
    {"move, rename, launch",
     true,
     true,
     false,
     true,
     false,
     false,
     true,
     {"T/Image(2).pdf", "T/Image.PDF", "T/Image.docx", "T/Image.xml", "T/Image.xps", "T/Image(2).pdf",
      "T/Image(2).pdf"}},
    {"rename, launch",
     false,
     true,
     false,
     true,
     false,
     false,
     false,
     {"R/Image.pdf", "R/Image.PDF", "R/Image.docx", "S/Image.xml", "R/Image.xps", "R/Image.pdf",
      "R/Image.pdf"}},
    {"move, e-mail",
     true,
     false,
     false,
     false,
     true,
     false,
     true,
     {"T/Doc(3).pdf", "T/Doc(2).PDF", "T/Doc(2).docx", "T/job.xml", "T/Doc.xps", "T/Compressed Doc.pdf",
      "T/Doc \"q\" *?.pdf"}},
    {"everything, keep copy",
     true,
     true,
     true,
     true,
     true,
     true,
     false,
     {"T/Image(2).pdf", "T/Image.PDF", "T/Image.docx", "S/job.xml", "T/Image.xps", "T/Image(2).pdf",
      "T/Image(2).pdf"}},
};

// The steps a file runs, in the order they are reported.
std::vector<std::string> StepsOf(const Combination& c, const std::string& file) {
    // The flags are copied because the file's type can switch steps off, while the combination
    // itself is still consulted below.
    bool move = c.move, rename = c.rename, image = c.image, launch = c.launch, email = c.email;
    if (fs::path(file).extension() == ".xml") {
        // A job file is moved and renamed at most; it is never enhanced, mailed or launched.
        image = launch = email = false;
        if (c.image) // the image step deletes the metadata in every combination here
            move = rename = false;
    }
    // An .xps file skips only the image step; its other steps still run.
    image = image && fs::path(file).extension() != ".xps";
    // This reads c.image, not the local copy, so an .xps file keeps the temporary route although
    // its own image step was dropped. A job file never takes it, because its launch flag is
    // already false.
    const bool temporary = (c.image || rename) && launch;
    std::vector<std::string> steps;
    // On the temporary route the move is reported later, after the rename and the image step.
    if (move && !temporary)
        steps.push_back("MoveToFolder");
    if (rename)
        steps.push_back("OverrdScanfileName");
    if (image)
        steps.push_back("Image");
    // This move does not depend on the move flag. "rename, launch" reports OverrdScanfileName,
    // MoveToFolder, LaunchPgm, and its file ends in the FTP root because no target folder was
    // chosen.
    if (temporary)
        steps.push_back("MoveToFolder");
    if (email)
        steps.push_back("SendEmail");
    if (launch)
        steps.push_back("LaunchPgm");
    return steps;
}

// Whatever is not matched counts as a launch, so a new step name in StepsOf needs its own branch
// here or it will be expected under the launch record.
std::uint32_t RecordOf(const std::string& step) {
    if (step == "MoveToFolder")
        return TLB_QVR_I_MOVEFILE_SUCCESS;
    if (step == "OverrdScanfileName")
        return TLB_QVR_I_RNFILE_SUCCESS;
    if (step == "Image")
        return TLB_QVR_I_GENERIC_STRING;
    if (step == "SendEmail")
        return TLB_QVR_I_SND_MAIL_SUCCESS;
    return TLB_QVR_I_LNH_APP_SUCCESS;
}

class StepsTable : public Execution {
protected:
    // The first letter picks the folder and substr(2) drops it with the slash, so "T/Doc(3).pdf"
    // becomes Doc(3).pdf in the target folder. Any letter but T or S means the FTP root.
    fs::path Place(const std::string& end) const {
        const fs::path base = end[0] == 'T' ? target : end[0] == 'S' ? source : ftpRoot;
        return base / end.substr(2);
    }
    // Each file starts from the same folders; a file left by the previous one would shift the
    // numbers in the expected names. The source folder lies below the FTP root, so it goes with it
    // and has to be made again.
    void Prepare() {
        fs::remove_all(target);
        fs::remove_all(ftpRoot);
        for (const char* name : kClashes)
            Write(target / name, std::string("kept ") + name);
        fs::create_directories(source);
        // The test waits for exactly one launch and one mail per file, so those of the previous
        // file must not be counted.
        ClearRecords();
        // Taken last, when the clashing files are in place but nothing has been received, so it
        // lists just the files that must stay unchanged.
        before = Tree(target);
    }

    // The test sets both paths before the first Prepare, which deletes and fills the target
    // folder.
    fs::path target, source;
    std::vector<std::pair<std::string, std::string>> before;
};

// The size check keeps start and end from sharing characters: "abc" begins with "ab" and ends with
// "bc", but its three characters are fewer than the four both need.
bool HasLine(const std::vector<std::string>& lines, const std::string& start, const std::string& end = {}) {
    for (const std::string& line : lines)
        if (line.starts_with(start) && line.ends_with(end) && line.size() >= start.size() + end.size())
            return true;
    return false;
}

TEST_F(StepsTable, EveryCombinationOnEveryFile) {
    target = work / "Scans";
    source = ftpRoot / "session";
    for (const Combination& c : kCombinations) {
        SCOPED_TRACE(c.name);
        // One flow serves all seven files of a combination, so anything it wrongly carries over
        // from one file shows up at the next. DeleteMetadata is set in each combination but
        // matters only where the image step is on.
        const CComPtr<IVarnoXBFlow> flow = NewFlow({
            {u"MoveToFolder", CComVariant(c.move)},
            {u"OverrdScanfileName", CComVariant(c.rename)},
            {u"Image", CComVariant(c.image)},
            {u"LaunchPgm", CComVariant(c.launch)},
            {u"SendEmail", CComVariant(c.email)},
            {u"MoveToFolder/TargetPath", CComVariant(CComBSTR(std::string_view(target.string())))},
            {u"OverrdScanfileName/Fileformat_CustomPrefix", CComVariant(u"Image")},
            {u"Image/Metadata/DeleteMetadata", CComVariant(true)},
            {u"LaunchPgm/AppPath", CComVariant(CComBSTR(std::string_view(launcher.string())))},
        });
        ASSERT_TRUE(flow);
        // The folder name takes eight characters of the flow's identifier after the opening brace:
        // an identifier starting {1234ABCD- gives QVR~1234ABCD.
        const fs::path temporary = tessaly::os::privateTempRoot() / ("QVR~" + IdOf(flow).substr(1, 8));
        const CComPtr<FlowCallback> callback = NewCallback();
        CComPtr<FlowSink> sink;
        // With a callback the cookie stays 0, and the events are expected to carry that same 0.
        const DWORD cookie = c.sink ? Advise(flow, sink) : 0;
        for (std::size_t i = 0; i < kFiles.size(); ++i) {
            const std::string name = kFiles[i];
            SCOPED_TRACE(name);
            Prepare();
            const fs::path received = source / name;
            Write(received, "scan " + name);
            const bool isJob = fs::path(name).extension() == ".xml";
            // The image combinations hand every scan the session's job file, which their image step deletes.
            const fs::path session = source / "session.xml";
            // A job file is handed over with its own path as the job file too. Other files get
            // none unless the image step is on.
            std::string jobFile = isJob ? received.string() : "";
            if (c.image && !isJob) {
                Write(session, "<metadata/>");
                jobFile = session.string();
            }
            Mark();
            // Callback and sink live as long as the combination, so without clearing, the reports
            // of earlier files would satisfy the wait below.
            callback->events.clear();
            if (sink)
                sink->events.clear();
            ASSERT_EQ(flow->Execute(CComBSTR(std::string_view(received.string())),
                                    CComBSTR(std::string_view(jobFile)), 0, static_cast<LONG>(cookie),
                                    c.keepCopy ? VARIANT_TRUE : VARIANT_FALSE, c.sink ? nullptr : callback.p),
                      S_OK);
            const std::vector<std::string> steps = StepsOf(c, name);
            std::vector<FlowEvent>& reported = c.sink ? sink->events : callback->events;
            const bool launches = Contains(steps, "LaunchPgm"), mails = Contains(steps, "SendEmail");
            // The reports, the launched program and the mail may come after Execute returns. The
            // wait accepts more reports than expected, and the exact comparison of names further
            // down then fails on the surplus. A job file with no steps passes at once.
            ASSERT_TRUE(WaitFor([&] {
                return reported.size() >= steps.size() && (!launches || Launches().size() == 1) &&
                       (!mails || Mails().size() == 1);
            })) << reported.size()
                << " of " << steps.size() << " reports";

            const fs::path end = Place(c.ends[i]);
            EXPECT_EQ(Read(end), "scan " + name) << end;
            EXPECT_EQ(OutputOf(flow), end.string());
            // A file also stays without keepCopy when its end is where it arrived, as S/job.xml is
            // in the image combinations.
            if (c.keepCopy || end == received) {
                EXPECT_EQ(Read(received), "scan " + name) << "the received file stays";
            } else {
                EXPECT_FALSE(fs::exists(received)) << "the received file was moved";
            }
            // Only the earlier files are walked, so the newly arrived one does not disturb the
            // comparison.
            for (const auto& [path, content] : before) {
                EXPECT_EQ(Read(target / path), content) << path << " is as it was";
            }
            EXPECT_TRUE(Tree(temporary).empty()) << "nothing is left in the temporary folder";
            if (c.image && !isJob) {
                // The session's job file is deleted by the image step, which an .xps file does not
                // run, so it survives there and nowhere else.
                EXPECT_EQ(fs::exists(session), fs::path(name).extension() == ".xps") << "the job file";
            }

            std::vector<std::string> names;
            for (const FlowEvent& event : reported) {
                names.push_back(event.name);
                EXPECT_EQ(event.source, "QVR." + event.name);
                EXPECT_EQ(event.cookie, static_cast<long>(cookie));
            }
            EXPECT_EQ(names, steps);
            // back() on an empty list is undefined, and a job file in an image combination reports
            // nothing.
            if (!reported.empty()) {
                // Only the last report is checked for its value: after a move or rename it ends in
                // a line break, after the other steps in the final path. For "move, rename,
                // launch" and Doc.pdf that is the path of Image(2).pdf.
                EXPECT_TRUE(reported.back().value.ends_with(steps.back() == "MoveToFolder" ||
                                                                    steps.back() == "OverrdScanfileName"
                                                                ? std::string("\r\n")
                                                                : end.string()))
                    << reported.back().value;
            }
            std::vector<std::uint32_t> ids;
            for (const std::string& step : steps)
                ids.push_back(RecordOf(step));
            // The whole list is compared, so a missing, extra or misplaced record fails as well.
            EXPECT_EQ(EventIds(EventsSinceMark(), "XBSDK.VarnoFlowLgcy.1"), ids);

            const auto lines = FlowLogSinceMark();
            EXPECT_TRUE(Contains(lines, "VarnoFlowLgcy Execution of " + received.string() + " Started "));
            EXPECT_TRUE(Contains(lines, "Finshed Execution of VarnoFlowLgcy"));
            // Comparing two truth values checks both directions: the line must be there when the
            // step ran and absent when it did not.
            EXPECT_EQ(Contains(lines, "MoveFileFolder operation Finished"), Contains(steps, "MoveToFolder"));
            EXPECT_EQ(HasLine(lines, "Rename operation of ", " Finished Successfully"),
                      Contains(steps, "OverrdScanfileName"));
            EXPECT_EQ(HasLine(lines, "Execution of EnhanceImages for ", " got Succeeded"),
                      Contains(steps, "Image"));
            EXPECT_EQ(Contains(lines, "Launch operation of " + end.string() + " Finished"), launches);
            EXPECT_FALSE(HasLine(lines, "Crashed"));

            if (launches) {
                // The program receives the final path as its single argument, so the launch must
                // come after the move out of the temporary folder.
                EXPECT_EQ(Launches().front(), (std::vector<std::string>{end.string()}));
            }
            if (mails) {
                // Subject and body are both the final file name with a semicolon, such as
                // "Doc(3).pdf;", and the attachment is the file at its final place.
                const std::string text = end.filename().string() + ";";
                EXPECT_EQ(Mails().front(), (std::vector<std::string>{"--utf8", "--subject", text, "--body",
                                                                     text, "--attach", end.string()}));
            }
        }
    }
}

} // namespace
} // namespace draventh::testing
