// What dialog and page models use without a display: the boxes' buttons and default answers, the prompters,
// texts by string id, help files and the presence queries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "os/folders.h"
#include "os/resource_module.h"
#include "support/log_capture.h"
#include "support/recording_opener.h"
#include "ui/box_flags.h"
#include "ui/help.h"
#include "ui/presence.h"
#include "ui/prompter.h"
#include "ui/texts.h"

namespace tessaly::ui {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::RecordingOpener;

TEST(BoxFlags, EachSetHasItsButtonsAndDefault) {
    struct Case {
        UINT flags;
        std::vector<int> buttons;
        int answer;
    };
    // The buttons are compared in the set's own order, since the default flag counts by position:
    // MB_DEFBUTTON3 on Abort/Retry/Ignore gives the third, IDIGNORE. An icon flag changes neither
    // the buttons nor the answer.
    const Case cases[] = {
        {MB_OK, {IDOK}, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE},
        {MB_YESNOCANCEL | MB_ICONQUESTION, {IDYES, IDNO, IDCANCEL}, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, IDCONTINUE},
        // A default beyond the set takes its first button; an unknown set shows OK.
        {MB_YESNO | MB_DEFBUTTON4, {IDYES, IDNO}, IDYES},
        {0xE, {IDOK}, IDOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(boxButtons(c.flags), c.buttons);
        EXPECT_EQ(defaultAnswer(c.flags), c.answer);
    }
    // Being on top is read apart from the button set, so MB_TOPMOST alone is enough; MB_TASKMODAL
    // does not count.
    EXPECT_TRUE(keptOnTop(MB_OK | MB_SYSTEMMODAL));
    EXPECT_TRUE(keptOnTop(MB_TOPMOST));
    EXPECT_FALSE(keptOnTop(MB_OK | MB_TASKMODAL));
}

TEST(Prompters, WithoutADisplayTheDefaultButtonAnswersAtOnceAndIsLogged) {
    const LogCapture log;
    HeadlessPrompter prompter;
    EXPECT_EQ(prompter.ask({"Delete the profiles?", "Tessaly", MB_YESNO | MB_DEFBUTTON2}), IDNO);
    EXPECT_EQ(prompter.ask({"Saved.", "Tessaly", MB_OK}), IDOK);
    // One line is logged for each question. The count is asserted before the lines are indexed, as
    // a missing line would otherwise be read out of bounds.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "message box \"Tessaly\": Delete the profiles? -> No (no display)");
}

TEST(Prompters, AScriptAnswersInTurnAndRecordsTheQuestions) {
    // The answers are used up in order, one for each question, and are not looked up by text.
    ScriptedPrompter prompter({IDYES, IDCANCEL});
    EXPECT_EQ(prompter.ask({"first?", "A", MB_YESNO}), IDYES);
    EXPECT_EQ(prompter.ask({"second?", "B", MB_OKCANCEL}), IDCANCEL);
    EXPECT_EQ(prompter.unanswered(), 0u);
    // Past its end the script answers nothing: the default button, counted as unanswered.
    EXPECT_EQ(prompter.ask({"third?", "C", MB_YESNO | MB_DEFBUTTON2}), IDNO);
    EXPECT_EQ(prompter.unanswered(), 1u);
    // The question beyond the script's end is recorded too, so asked() holds three entries
    // although just two had a scripted answer.
    ASSERT_EQ(prompter.asked().size(), 3u);
    EXPECT_EQ(prompter.asked()[1].text, "second?");
    EXPECT_EQ(prompter.asked()[1].caption, "B");
    EXPECT_EQ(prompter.asked()[2].flags, UINT(MB_YESNO | MB_DEFBUTTON2));
}

TEST(Texts, StringsByIdWithEitherKindOfInserts) {
    // The strings are read from the running test program itself, so the ids used here must exist
    // in its own resources.
    const os::ModuleResources resources(os::currentModuleFileName());
    EXPECT_EQ(loadString(resources, 104), "Tessaly");
    // An unknown id gives no value here, while formatString() at the end of the test turns it into
    // an empty text.
    EXPECT_EQ(loadString(resources, 9999), std::nullopt);
    const os::FormatArg counts[] = {std::string("3"), std::string("5")};
    EXPECT_EQ(formatString(resources, 727, counts), "Finished 3 of 5 operations successfully.");
    // The inserts go in untouched: the leading space of " 1.5" adds to the one in the text, hence
    // the two spaces expected after "Version".
    const os::FormatArg version[] = {std::string("Tessaly Lite"), std::string(" 1.5")};
    EXPECT_EQ(printfString(resources, 534, version), "Tessaly Lite Version  1.5");
    // Numbers are passed as 64-bit integers, where the inserts above were strings; printfString()
    // takes both.
    const os::FormatArg range[] = {std::int64_t(1), std::int64_t(100)};
    EXPECT_EQ(printfString(resources, 146, range),
              "The Quality Factor entered is invalid. Please enter an integer value in the range 1 and 100.");
    EXPECT_EQ(formatString(resources, 9999, counts), "");
}

// Joins the text without escaping anything, so the expected URLs hold for paths that need no
// escaping.
std::string fileUrl(const fs::path& path) {
    return "file://" + path.string();
}

TEST(Help, ContextIdsOpenTheirPagesAndTheContentsOtherwise) {
    const RecordingOpener opener;
    // The help file's name is that of a folder, which holds the pages, the contents page
    // index.html and contexts.map, the table from context ids to pages.
    const fs::path help = helpFolder() / "XBTOOLS.chm";
    ASSERT_TRUE(fs::is_regular_file(help / "contexts.map")) << help;
    EXPECT_TRUE(showHelp("XBTOOLS.chm", 3));
    EXPECT_TRUE(showHelp("XBTOOLS.chm", 103));
    EXPECT_TRUE(showHelp("XBTOOLS.chm", 77)); // not in the map: the contents
    // A full path is accepted as well as a bare name.
    EXPECT_TRUE(showHelpContents((helpFolder() / "ScanFiler.chm").string()));
    const auto opened = opener.opened(4);
    ASSERT_EQ(opened.size(), 4u);
    // Id 3 leads to scanners.html and 103 to move-to-folder.html; 77 is unknown and falls back to
    // index.html. The URLs are compared in the order of the calls.
    EXPECT_EQ(opened[0], fileUrl(help / "scanners.html"));
    EXPECT_EQ(opened[1], fileUrl(help / "move-to-folder.html"));
    EXPECT_EQ(opened[2], fileUrl(help / "index.html"));
    EXPECT_EQ(opened[3], fileUrl(helpFolder() / "ScanFiler.chm" / "index.html"));
}

TEST(Help, AMissingHelpFileOpensNothing) {
    const RecordingOpener opener;
    const LogCapture log;
    EXPECT_FALSE(showHelp("NOSUCH.chm", 1));
    EXPECT_FALSE(showHelpContents("NOSUCH.chm"));
    // The return value is not enough: the opener must also have received nothing.
    EXPECT_TRUE(opener.openedAfterQuiet().empty());
    EXPECT_TRUE(log.logged("help file not found: NOSUCH.chm"));
}

// Outside data (a copier error's HelpFile) names a help file: only our own help or a web page is opened.
TEST(Help, AHelpFileNamedByOutsideDataIsOpenedOnlyBelowTheHelpFolderOrAsAWebPage) {
    const RecordingOpener opener;
    const LogCapture log;
    // A link inside the Help folder that leads out of it.
    const fs::path link = helpFolder() / ("escape-" + std::to_string(::getpid()));
    fs::create_directory_symlink("/etc", link);
    const fs::path help = helpFolder() / "XBTOOLS.chm";
    struct Case {
        std::string named;
        bool opens;
    };
    // What counts is where a name leads, not how it is written: a bare name, a page below it and a
    // full path are accepted as long as they end in the Help folder, and a help folder opens its
    // index.html. Web addresses pass whatever the case of their scheme, while other schemes are
    // refused. A page that does not exist is refused even inside the folder.
    const Case cases[] = {
        {"XBTOOLS.chm", true},
        {"XBTOOLS.chm/scanners.html", true},
        {(help / "profiles.html").string(), true},
        {"https://support.example.invalid/error.html", true},
        {"HTTP://support.example.invalid/error.html", true},
        {"/etc/passwd", false},
        {"../../../../../../etc/passwd", false},
        {"XBTOOLS.chm/../../ui-model", false}, // the test program itself, beside the Help folder
        {link.filename().string() + "/passwd", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"C:\\Program Files\\Help\\XBTOOLS.chm", false},
        {"XBTOOLS.chm/missing.html", false},
        {"", false},
        {"--help", false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        EXPECT_EQ(openHelpFileNamedByData(c.named), c.opens);
    }
    // Removed before the assertion below, which leaves the test when it fails and would leave the
    // link behind in the Help folder.
    fs::remove(link);
    const auto opened = opener.opened(5);
    ASSERT_EQ(opened.size(), 5u);
    EXPECT_EQ(opened[0], fileUrl(help / "index.html"));
    EXPECT_EQ(opened[1], fileUrl(help / "scanners.html"));
    EXPECT_EQ(opened[2], fileUrl(help / "profiles.html"));
    // Web addresses reach the opener exactly as they were named, capitals in the scheme included.
    EXPECT_EQ(opened[3], "https://support.example.invalid/error.html");
    EXPECT_EQ(opened[4], "HTTP://support.example.invalid/error.html");
    // Five of the names open something; this second count shows that none of the refused ones was
    // opened after all.
    EXPECT_EQ(opener.openedAfterQuiet().size(), 5u);
    EXPECT_TRUE(log.logged("help file refused: /etc/passwd"));
    EXPECT_TRUE(log.logged("help file refused: file:///etc/passwd"));
}

TEST(Presence, NoWindowOfAnUnknownTitleExistsAndNoneIsRaised) {
    EXPECT_FALSE(windowWithTitleExists("Nobody shows this"));
    EXPECT_FALSE(activateWindowByTitle("Nobody shows this"));
    EXPECT_NE(presenceEventName("Tessaly"), "Tessaly"); // never the programs' own events of that name
    // The name depends on the title alone, so two programs that use the same title arrive at the
    // same bus name, while different titles keep apart.
    EXPECT_EQ(presenceBusName("Tessaly"), presenceBusName("Tessaly"));
    EXPECT_NE(presenceBusName("Tessaly"), presenceBusName("Tessaly Setup"));
}

} // namespace
} // namespace tessaly::ui
