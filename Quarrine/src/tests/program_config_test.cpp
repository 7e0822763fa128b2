// The program's own settings file, read beside the program: each case runs a copy of the probe in a folder of
// its own and writes the file there.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/folders.h"
#include "framework/locale.h"
#include "os/folders.h"
#include "program_beside.h"
#include "registry_values.h"
#include "settings/desktop_program.h"
#include "test_files.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;
using casperon::testing::SetRegistryString;

// Runs a probe program as a process of its own, passes it commands and compares the text it
// prints. Each test gets a fresh program folder; Probe writes the settings file there, runs the
// commands and returns the output. Programs that a menu item should launch are small scripts made
// by Recorder, and Recorded waits for the file such a script leaves behind, so a launch is proved
// by its effect and not only by the probe's answer. The log file tests build on the same fixture
// and check which files are gone after a run.
class ProgramConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // Registry values outlive a single test, so the tree is dropped first; a path set by one
        // case would otherwise change the defaults another one expects.
        RegDeleteTree(HKEY_LOCAL_MACHINE, CComBSTR(std::string_view("SOFTWARE\\Varnolabs")));
        work = program.folder() / "work";
        fs::create_directory(work);
    }
    void TearDown() override { fs::remove_all(tessaly::os::dataRoot() / "ProgramData" / "Varno"); }

    // The probe's answers, one line per command, with the settings file (none for nullopt).
    std::string Probe(const std::optional<std::string>& config, const std::vector<std::string>& commands) {
        // With nullopt nothing is written, but nothing is removed either: a file from an earlier
        // call in the same test stays in force. Cases without a file therefore have to come first.
        if (config)
            program.write("quarrine_settings_probe.config", *config);
        const auto result = program.run(commands);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }
    void SetTolvanePath(const std::string& value) {
        SetRegistryString(HKEY_LOCAL_MACHINE, kQvrSettingsKey, "TolvanePath", value);
    }
    // A program that records the folder it runs in and its arguments into record.
    std::string Recorder(const std::string& name) {
        const fs::path script = program.folder() / name;
        // The script writes to a .part file and renames it, so the record appears only when it is
        // complete and a waiting reader cannot catch a half-written line. Run in /x without
        // arguments it records "/x 0", the number being the argument count.
        program.write(name, "#!/bin/sh\necho \"$PWD $#\" > '" + Record(name).string() + ".part'\nmv '" +
                                Record(name).string() + ".part' '" + Record(name).string() + "'\n");
        // A newly written file is not executable, and the item could not start it without this.
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }
    fs::path Record(const std::string& name) const { return program.folder() / (name + ".record"); }
    // What the recorder wrote once it ran; nullopt when it did not within the time.
    std::optional<std::string> Recorded(const std::string& name, std::chrono::milliseconds within) const {
        // Looks every 20 milliseconds and returns as soon as the record exists. A generous limit
        // thus costs nothing when the program runs, while a check that nothing ran takes the whole
        // time, which is why those checks pass only 300 milliseconds.
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!fs::exists(Record(name)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Looks once more after the deadline, so a record that arrived during the last sleep still
        // counts.
        if (!fs::exists(Record(name)))
            return std::nullopt;
        std::ifstream in(Record(name));
        std::string line;
        std::getline(in, line);
        return line;
    }
    std::string Item(const std::string& attributes, const std::string& exec) const {
        // The attributes are pasted in as they are, so their values must hold no single quote,
        // ampersand or less-than sign.
        return "<menuitem " + attributes + "><text lang='ENU'>Item</text><exec " + exec + "/></menuitem>";
    }

    QVR::testing::ProgramBeside program{"quarrine_settings_probe"};
    fs::path work;
};

TEST_F(ProgramConfig, WithoutAFileTheMenuHoldsTheDefaultItemOpeningTheDesktopProgram) {
    // Without a TolvanePath value the default item points into the probe's own folder; once the
    // value is set, it is used as it stands.
    const std::string own = program.folder().string() + "/Tolvane";
    EXPECT_EQ(Probe(std::nullopt, {"items", "text"}), "100 open " + own + "\nENU &Open\n");
    EXPECT_EQ(Probe("<quarrine><menu>", {"items"}), "100 open " + own + "\n") << "a file that does not parse";
    SetTolvanePath("/opt/tessaly/bin/Tolvane");
    EXPECT_EQ(Probe("<other/>", {"items"}), "100 open /opt/tessaly/bin/Tolvane\n") << "any root, no menu";
}

TEST_F(ProgramConfig, TheDefaultItemsCaptionIsInTheLanguageOfTheResources) {
    const tessaly::os::PrivateTempFolder resources;
    // The captions come from a resource file whose name carries the language, so only French is on
    // offer here.
    fs::copy_file(FRENCH_TEXTS, resources.path() / "resVIZFRA.so");
    SetRegistryString(HKEY_LOCAL_MACHINE, QVR::commonSettingsKey, "ResourcesLocation",
                      resources.path().string());
    // 1036 and 1031 are the Windows language identifiers for French and German. The first output
    // line tells whether the selection succeeded; after a refusal the caption is the English one.
    EXPECT_EQ(Probe(std::nullopt, {"select", "1036", "text"}), "1\nFRA &Ouvrir\n");
    EXPECT_EQ(Probe(std::nullopt, {"select", "1031", "text"}), "0\nENU &Open\n") << "no German texts";
}

TEST_F(ProgramConfig, ItemsWithoutAnIdAreNumberedByTheirPlaceAndTheDefaultItemComesLast) {
    SetTolvanePath("/opt/tessaly/bin/Tolvane");
    const std::string config = "<quarrine><menu>" + Item("", "verb='open' file='/a'") +
                               Item("id='7'", "verb='open' file='/b'") +
                               Item("id='x'", "verb='open' file='/c'") +
                               Item("id=' 12 '", "verb='print' file='/opt/tessaly/bin/Tolvane'") +
                               "<menuitem id='13'/></menu></quarrine>";
    // A missing or non-numeric id becomes 100 plus the item's place counted from zero: the first
    // item gets 100 and the third, with id 'x', gets 102. Blanks around a number are ignored, so '
    // 12 ' reads as 12. An item without an exec element is listed as "-". The fourth item names
    // the desktop program but with the verb print, so the default item is still added, with the id
    // 100 that the first item has too.
    EXPECT_EQ(Probe(config, {"items"}),
              "100 open /a|7 open /b|102 open /c|12 print /opt/tessaly/bin/Tolvane|13 -|"
              "100 open /opt/tessaly/bin/Tolvane\n");
}

TEST_F(ProgramConfig, AnItemOpeningTheDesktopProgramKeepsTheMenuAsItIs) {
    SetTolvanePath("/opt/tessaly/bin/Tolvane");
    const std::string config =
        "<quarrine><menu>" + Item("id='300'", "verb='open' file='/usr/local/Tolvane'") + "</menu></quarrine>";
    // The file lies in another folder than TolvanePath says, and still its name alone is enough to
    // keep the default item out; the text command then has no default caption to print.
    EXPECT_EQ(Probe(config, {"items", "text"}), "300 open /usr/local/Tolvane\nnone\n");
}

TEST_F(ProgramConfig, AnItemRunsItsProgramInItsFolder) {
    const std::string config = "<quarrine><menu>" +
                               Item("id='200'", "verb='open' file='" + Recorder("record.sh") + "' dir='" +
                                                    work.string() + "' showwindow='maximize'") +
                               "</menu></quarrine>";
    // The first number says that the item was found and handled, the second is the result of
    // running it.
    EXPECT_EQ(Probe(config, {"exec", "200"}), "1 0x00000000\n");
    // The item names no parameters, so the count after the folder is 0.
    EXPECT_EQ(Recorded("record.sh", std::chrono::seconds(10)), work.string() + " 0");
}

TEST_F(ProgramConfig, AnUnknownIdOrAnIncompleteItemIsNotHandled) {
    const std::string config = "<quarrine><menu>" +
                               Item("id='200'", "verb='open' file='" + Recorder("a.sh") + "'") +
                               Item("id='201'", "file='" + Recorder("b.sh") + "'") +
                               Item("id='202'", "verb='open'") + "<menuitem id='203'/></menu></quarrine>";
    // 199 is not in the menu, 201 lacks a verb, 202 a file and 203 the whole exec element. Each
    // gives 0 for not handled, with a success code beside it, since nothing was attempted.
    EXPECT_EQ(Probe(config, {"exec", "199", "exec", "201", "exec", "202", "exec", "203"}),
              "0 0x00000000\n0 0x00000000\n0 0x00000000\n0 0x00000000\n");
    // Item 200 is complete but was never asked for, so its script must not have run either.
    EXPECT_EQ(Recorded("a.sh", std::chrono::milliseconds(300)), std::nullopt);
    EXPECT_EQ(Recorded("b.sh", std::chrono::milliseconds(300)), std::nullopt);
}

TEST_F(ProgramConfig, ARefusedVerbOrAnOverlongTextRunsNothingAndIsTheItemsFailure) {
    const std::string config =
        "<quarrine><menu>" + Item("id='200'", "verb='print' file='" + Recorder("a.sh") + "'") +
        Item("id='201'", "verb='open' file='" + Recorder("b.sh") + "' dir='/" + std::string(259, 'd') + "'") +
        Item("id='202'", "verb='open-very-long-v' file='" + Recorder("c.sh") + "'") + "</menu></quarrine>";
    // All three items count as handled, so the error belongs to the item. The first code is the
    // Windows error for a file without an association, the other two are E_INVALIDARG: the folder
    // has 1 + 259 = 260 characters, the length of MAX_PATH, and the verb has 16.
    EXPECT_EQ(Probe(config, {"exec", "200", "exec", "201", "exec", "202"}),
              "1 0x80070483\n1 0x80070057\n1 0x80070057\n");
    for (const char* name : {"a.sh", "b.sh", "c.sh"})
        EXPECT_EQ(Recorded(name, std::chrono::milliseconds(300)), std::nullopt) << name;
}

TEST_F(ProgramConfig, TheDefaultItemIsTheFirstWhoseDefaultIsExactlyTrue) {
    const std::string shouted = Item("default='TRUE'", "verb='open' file='" + Recorder("shouted.sh") + "'");
    // The comparison is case-sensitive, so 'TRUE' marks nothing. The second item opens the desktop
    // program, which keeps the built-in default item out of the menu; with no default left the
    // answer is 1, S_FALSE.
    EXPECT_EQ(Probe("<quarrine><menu>" + shouted + Item("", "verb='open' file='/opt/Tolvane'") +
                        "</menu></quarrine>",
                    {"default"}),
              "0x00000001\n");
    EXPECT_EQ(Probe("<quarrine><menu>" + shouted +
                        Item("default='true'", "verb='open' file='" + Recorder("default.sh") + "'") +
                        "</menu></quarrine>",
                    {"default"}),
              "0x00000000\n");
    // The probe inherits the working directory of the test, and a script started without a folder
    // inherits it from the probe.
    EXPECT_EQ(Recorded("default.sh", std::chrono::seconds(10)), fs::current_path().string() + " 0")
        << "no folder: the program's own";
    // Checked after the other script has run, so the item marked 'TRUE' had its chance and was
    // passed over although it comes first.
    EXPECT_EQ(Recorded("shouted.sh", std::chrono::milliseconds(300)), std::nullopt);
}

TEST_F(ProgramConfig, CertificatePathsAreRelativeToTheDesktopProgramsFolder) {
    const std::string config = "<quarrine><certificates><certificate>certs/server.pem</certificate>"
                               "</certificates></quarrine>";
    // Has to run before TolvanePath is set: a relative path has no base folder until then, and no
    // path is returned.
    EXPECT_EQ(Probe(config, {"cert", "certificate"}), "none\n") << "no TolvanePath";
    SetTolvanePath("/opt/tessaly/bin/Tolvane");
    // The last part of TolvanePath is dropped and the entry appended: /opt/tessaly/bin plus
    // certs/server.pem. An entry that the file does not hold gives none.
    EXPECT_EQ(Probe(config, {"cert", "certificate", "cert", "privatekey"}),
              "/opt/tessaly/bin/certs/server.pem\nnone\n");
    // The entry counts only inside the certificates element; directly under the root it is not
    // found.
    EXPECT_EQ(Probe("<quarrine><certificate>x</certificate></quarrine>", {"cert", "certificate"}), "none\n");
    EXPECT_EQ(Probe("<quarrine><certificates>", {"cert", "certificate"}), "none\n") << "does not parse";
}

// Adds the data folder, where the log files lie by default. The tests put files in place, have the
// probe delete the logs and then look at what is left, with files that must survive as the
// counter-check.
class LogFiles : public ProgramConfig {
protected:
    void Touch(const fs::path& file) { QVR::testing::writeFile(file, "log"); }
    fs::path data = QVR::GetDataFolder();
};

TEST_F(LogFiles, TheDefaultNamesAreDeletedInTheDataFolder) {
    for (const char* name : {"FTPLogger.txt", "FTPPrevLogger.txt", "Other.txt"})
        Touch(data / name);
    EXPECT_EQ(Probe(std::nullopt, {"deletelogs"}), "done\n");
    EXPECT_FALSE(fs::exists(data / "FTPLogger.txt"));
    EXPECT_FALSE(fs::exists(data / "FTPPrevLogger.txt"));
    EXPECT_TRUE(fs::exists(data / "Other.txt"));
}

TEST_F(LogFiles, TheFourFtpLoggerChildrenNameTheFilesAndTheirFolder) {
    const fs::path logs = program.folder() / "logs";
    fs::create_directory(logs);
    // The same names are spread over both folders: the default name in the data folder and now.log
    // there must survive, which shows that name and folder are both taken from the settings.
    for (const fs::path& file :
         {logs / "now.log", logs / "before.log", data / "FTPLogger.txt", data / "now.log"})
        Touch(file);
    const std::string four =
        "<quarrine><FTPLogger enabled='false'><LogFolderPath>" + logs.string() +
        "</LogFolderPath><LogFileName>now.log</LogFileName>"
        "<PrevLogFileName>before.log</PrevLogFileName><LoggerSize/></FTPLogger></quarrine>";
    // LoggerSize is present but empty and the logger is switched off, yet the names apply: the
    // child only has to be there, and enabled plays no part in the deletion.
    EXPECT_EQ(Probe(four, {"deletelogs"}), "done\n");
    EXPECT_FALSE(fs::exists(logs / "now.log"));
    EXPECT_FALSE(fs::exists(logs / "before.log"));
    EXPECT_TRUE(fs::exists(data / "FTPLogger.txt"));
    EXPECT_TRUE(fs::exists(data / "now.log"));
}

TEST_F(LogFiles, AFolderThatIsNotThereOrAMissingChildKeepsTheDefaults) {
    const fs::path missing = program.folder() / "missing";
    for (const char* name : {"now.log", "before.log", "FTPLogger.txt", "FTPPrevLogger.txt"})
        Touch(data / name);
    // Each value falls back on its own here. The missing folder gives way to the data folder,
    // now.log is used as the current name, and the empty previous name becomes FTPPrevLogger.txt.
    EXPECT_EQ(Probe("<quarrine><FTPLogger enabled='true'><LogFolderPath>" + missing.string() +
                        "</LogFolderPath><LogFileName>now.log</LogFileName><PrevLogFileName/>"
                        "<LoggerSize>700000</LoggerSize></FTPLogger></quarrine>",
                    {"deletelogs"}),
              "done\n");
    EXPECT_FALSE(fs::exists(missing)) << "no folder is made";
    EXPECT_FALSE(fs::exists(data / "now.log"));
    EXPECT_FALSE(fs::exists(data / "FTPPrevLogger.txt")) << "an empty name keeps the default";
    // This default name was replaced by now.log, so the file under it is left alone.
    EXPECT_TRUE(fs::exists(data / "FTPLogger.txt"));
    // The run above deleted this file; it is made again so that its survival in the next run means
    // something.
    Touch(data / "now.log");
    // With one of the four children gone the whole element is disregarded, so now.log is not used
    // although it is named.
    EXPECT_EQ(Probe("<quarrine><FTPLogger enabled='true'><LogFolderPath/><LogFileName>now.log</LogFileName>"
                    "<PrevLogFileName/></FTPLogger></quarrine>",
                    {"deletelogs"}),
              "done\n");
    EXPECT_TRUE(fs::exists(data / "now.log")) << "LoggerSize missing: the default names";
    EXPECT_FALSE(fs::exists(data / "FTPLogger.txt"));
}

} // namespace
} // namespace quarrine
