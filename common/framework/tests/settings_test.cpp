// The two settings readers: qvr.config in the data folder and casperon.config beside the program.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "framework/data_file.h"
#include "framework/folders.h"
#include "framework/qvr_config.h"
#include "os/folders.h"
#include "program_beside.h"
#include "test_files.h"
#include "testsupport/process.h"

namespace {

namespace fs = std::filesystem;

// Several tests lean on what is odd here: EnableMeasures is present but empty, Suffix exists only
// below deep, and RunWizard is absent.
constexpr const char* settings = R"(<?xml version="1.0" encoding="UTF-8"?>
<qvr>
  <!-- the profile name -->
  <Prefix>Scan</Prefix>
  <EnableMeasures></EnableMeasures>
  <casperonData>Other.dat</casperonData>
  <collections><collection id="MyProfiles" name="xbtools_myProfiles"/></collections>
  <typefiltering><allowedextlist><fileext>TIFF</fileext><fileext>PDF</fileext></allowedextlist></typefiltering>
  <deep><Suffix>9</Suffix></deep>
</qvr>)";

class QvrConfig : public ::testing::Test {
protected:
    // Runs after a failed test as well, so the next one starts without a configuration file or a
    // data file left behind.
    ~QvrConfig() override { fs::remove_all(tessaly::os::dataRoot() / "ProgramData" / "Varno"); }

    static fs::path file() { return fs::path(QVR::GetDataFolder()) / "qvr.config"; }
    // The starting text shows whether the reader really assigns the value: a key that left it
    // alone would return "left over" and fail even the rows that expect an empty string.
    static std::string read(const char* key) {
        std::string value = "left over";
        QVR::ReadQvrConfigValue(key, value);
        return value;
    }
};

// A name without a default reads as empty, and names are matched by case, so "enablemeasures" does
// not find the default of "EnableMeasures".
TEST_F(QvrConfig, WithoutTheFileEveryNameReadsItsDefault) {
    const struct {
        const char* key;
        const char* value;
    } rows[] = {{"EnableMeasures", "TRUE"},
                {"periodicProfileUpdate", "1800000"},
                {"DiscardedScannerTimeout", "5"},
                {"Suffix", "1"},
                {"casperonData", "XbTool.dat"},
                {"NotASetting", ""},
                {"enablemeasures", ""}};
    for (const auto& row : rows)
        EXPECT_EQ(read(row.key), row.value) << row.key;
}

// Keys are path expressions relative to the root element, with positions counted from 1, so
// fileext[2] is PDF and not TIFF.
TEST_F(QvrConfig, PresentElementsWinOverTheDefaults) {
    QVR::testing::writeFile(file(), settings);
    const struct {
        const char* key;
        const char* value;
    } rows[] = {
        {"Prefix", "Scan"},
        {"EnableMeasures", ""},        // present and empty: empty, not the default
        {"casperonData", "Other.dat"}, // the data file's name
        {"enablemeasures", ""},        // the wrong case names neither a default nor an element
        {"Suffix", "1"},               // only children of the root count for a plain name
        {"deep/Suffix", "9"},          // a nested key
        {"typefiltering/allowedextlist/fileext[2]", "PDF"},
        {"collections/collection/@name", "xbtools_myProfiles"},
        {"RunWizard", "TRUE"}, // missing element: the default
    };
    for (const auto& row : rows)
        EXPECT_EQ(read(row.key), row.value) << row.key;
}

// The root is left unclosed. Prefix is complete before the break, yet its value is not used: a
// file is taken whole or not at all, and Prefix has no default to fall back on.
TEST_F(QvrConfig, AFileThatDoesNotParseGivesTheDefaults) {
    QVR::testing::writeFile(file(), "<qvr><Prefix>Scan</Prefix>");
    EXPECT_EQ(read("Prefix"), "");
    EXPECT_EQ(read("EnableMeasures"), "TRUE");
    EXPECT_EQ(read("Prefix["), "") << "a key that does not parse keeps the default";
}

// A followed link would show twice: Prefix would read "Scan", and the target's mode would drop
// from 0644 to 0600, as happens to a regular file in the next test.
TEST_F(QvrConfig, ASymbolicLinkOrAFolderInItsPlaceIsNotRead) {
    const tessaly::os::PrivateTempFolder elsewhere;
    const fs::path target = elsewhere.path() / "other.config";
    QVR::testing::writeFile(target, settings);
    // Set explicitly so that the later comparison does not depend on the mode the file was created
    // with.
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    fs::create_symlink(target, file());
    EXPECT_EQ(read("Prefix"), "");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "the link's target is left alone";
    // This removes the link, not its target. The folder case then asks for EnableMeasures because
    // its default, "TRUE", differs from an empty result.
    fs::remove(file());
    fs::create_directory(file());
    EXPECT_EQ(read("EnableMeasures"), "TRUE");
}

// Mode 0444 becomes 0600: the owner gains writing while the group and others lose reading. The
// mask 0777 strips the file type bits from st_mode before the comparison.
TEST_F(QvrConfig, AReadOnlyFileIsMadeWritableForItsOwnerOnly) {
    QVR::testing::writeFile(file(), settings);
    ASSERT_EQ(::chmod(file().c_str(), 0444), 0);
    EXPECT_EQ(read("Prefix"), "Scan");
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Binary mode keeps the bytes unchanged for exact comparisons. A file that cannot be opened gives
// an empty string, the same as an empty file.
std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// xmllint's verdict on the file: empty when it parses.
std::string lint(const fs::path& path) {
    // The exit code is appended so that a failure yields a non-empty text even when xmllint prints
    // nothing. The tool has to be installed where the tests run.
    const auto result = tessaly::testing::runProcess({"xmllint", "--noout", path.string()});
    return result.exitCode == 0 ? std::string()
                                : result.err + " (exit " + std::to_string(result.exitCode) + ")";
}

TEST_F(QvrConfig, AWrittenValueIsReadBackAndTheRestOfTheFileStays) {
    QVR::testing::writeFile(file(), settings);
    // A missing element writes nothing: the file is as it was.
    EXPECT_FALSE(QVR::WriteQvrConfigValue("RunWizard", "FALSE"));
    EXPECT_FALSE(QVR::WriteQvrConfigValue("Prefix[", "x")) << "no expression";
    // Comparing bytes rather than values shows that a refused write does not even reformat the
    // file.
    EXPECT_EQ(bytesOf(file()), settings);

    EXPECT_TRUE(QVR::WriteQvrConfigValue("Prefix", "Numérisé 東京 <&>"));
    // The second write works on the result of the first, so the checks below also show that one
    // write keeps what the previous one stored.
    EXPECT_TRUE(QVR::WriteQvrConfigValue("typefiltering/allowedextlist/fileext[2]", "JPG"));
    EXPECT_EQ(lint(file()), "");
    EXPECT_EQ(read("Prefix"), "Numérisé 東京 <&>");
    EXPECT_EQ(read("typefiltering/allowedextlist/fileext[2]"), "JPG");
    EXPECT_EQ(read("casperonData"), "Other.dat");
    EXPECT_EQ(read("deep/Suffix"), "9");
    EXPECT_EQ(read("EnableMeasures"), "");
    // Reading the value back would also succeed if the characters had been stored as numeric
    // references, so the raw bytes are searched. The markup characters must appear escaped.
    EXPECT_NE(bytesOf(file()).find("Numérisé 東京 &lt;&amp;&gt;"), std::string::npos) << "written as UTF-8";
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A write does not create the file, and it does not repair or replace one that fails to parse.
TEST_F(QvrConfig, NothingIsWrittenWithoutAFileOrIntoOneThatDoesNotParse) {
    EXPECT_FALSE(QVR::WriteQvrConfigValue("Prefix", "Scan"));
    EXPECT_FALSE(fs::exists(file()));
    QVR::testing::writeFile(file(), "<qvr><Prefix>Scan</Prefix>");
    EXPECT_FALSE(QVR::WriteQvrConfigValue("Prefix", "Other"));
    EXPECT_EQ(bytesOf(file()), "<qvr><Prefix>Scan</Prefix>");
}

// The limit is the old size plus 100 bytes, far below the 1000000 byte value, so the save cannot
// finish. A writer that overwrote the file in place would leave it cut short, and the byte
// comparison would fail.
TEST_F(QvrConfig, AWriterEndedHalfWayLeavesTheOldFileAsItWas) {
    QVR::testing::writeFile(file(), settings);
    const std::string before = bytesOf(file());
    // The new text is larger than the limit: the writer is ended by SIGXFSZ in the middle of its write.
    const auto result = tessaly::testing::runProcess(
        {QVR_CONFIG_WRITER, "Prefix", "1000000", std::to_string(before.size() + 100)});
    // A process ended by a signal is reported as 128 plus the signal number, so this also tells
    // the kill apart from the writer's own exit codes 1 to 3.
    EXPECT_EQ(result.exitCode, 128 + SIGXFSZ) << result.err;
    EXPECT_EQ(bytesOf(file()), before);
    EXPECT_EQ(read("Prefix"), "Scan");
    EXPECT_EQ(lint(file()), "");
}

TEST_F(QvrConfig, TheDataFileIsNamedByItsSettingAndStaysInTheDataFolder) {
    const fs::path folder = QVR::GetDataFolder();
    EXPECT_EQ(QVR::DataFilePath(), (folder / "XbTool.dat").string());
    QVR::testing::writeFile(file(), "<qvr><casperonData>Other.dat</casperonData></qvr>");
    EXPECT_EQ(QVR::DataFilePath(), (folder / "Other.dat").string());
    // A name given by the caller wins when it is a plain file name, else the setting decides.
    EXPECT_EQ(QVR::DataFilePath("Given.dat"), (folder / "Given.dat").string());
    // Each name is tried in both places. As an argument it gives way to the setting, Other.dat; as
    // the setting it gives way to the built-in XbTool.dat. The last write restores Other.dat for
    // the next round.
    for (const char* name : {"../XbTool.dat", "sub/XbTool.dat", "..", ".", ""}) {
        EXPECT_EQ(QVR::DataFilePath(name), (folder / "Other.dat").string()) << name;
        QVR::testing::writeFile(file(), "<qvr><casperonData>" + std::string(name) + "</casperonData></qvr>");
        EXPECT_EQ(QVR::DataFilePath(), (folder / "XbTool.dat").string()) << name;
        QVR::testing::writeFile(file(), "<qvr><casperonData>Other.dat</casperonData></qvr>");
    }
}

TEST_F(QvrConfig, WithoutADataFolderThereIsNoDataFile) {
    // A regular file at the folder's path keeps the folder from being created there.
    fs::remove_all(tessaly::os::dataRoot() / "ProgramData" / "Varno");
    QVR::testing::writeFile(tessaly::os::dataRoot() / "ProgramData" / "Varno",
                            "a file in the folder's place");
    EXPECT_EQ(QVR::GetDataFolder(), "");
    EXPECT_EQ(QVR::DataFilePath(), "");
    // Even a valid name from the caller gives an empty path. Returning "Given.dat" alone would
    // point into the current directory.
    EXPECT_EQ(QVR::DataFilePath("Given.dat"), "");
    fs::remove(tessaly::os::dataRoot() / "ProgramData" / "Varno");
}

// casperon.config is read beside the running program, so each case runs a copy of the probe in its own
// folder.
class CasperonConfig : public ::testing::Test {
protected:
    // No configuration means that none is written; one from an earlier call in the same test is
    // not removed here. Tests that need the case without a file therefore run it first.
    std::string probe(const std::optional<std::string>& config, const std::vector<std::string>& args) const {
        if (config)
            program_.write("casperon.config", *config);
        const auto result = program_.run(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    QVR::testing::ProgramBeside program_{"qvr_casperon_config_probe"};
};

constexpr const char* casperonSettings = R"(<config>
  <protocols>
    <http><timeout></timeout></http>
    <ping><timeout>7000ms</timeout></ping>
    <winsock><timeout>  -12</timeout></winsock>
    <snmp><valquerytimeout>99999999999</valquerytimeout></snmp>
    <soap><cache><validity check="FALSE">45</validity></cache></soap>
  </protocols>
  <copier><id>mac</id></copier>
</config>)";

TEST_F(CasperonConfig, KeysReadTheirElementsElseTheDefaults) {
    // The arguments come in threes: kind, key and default. Each three prints one line, a flag
    // telling whether the element was found and then the value, so "1 0" is an empty element and
    // "0 1000" a missing one that took its default.
    EXPECT_EQ(probe(casperonSettings, {"int",  "protocols/http/timeout",
                                       "5000", //
                                       "int",  "protocols/ping/timeout",
                                       "2000", //
                                       "int",  "protocols/winsock/timeout",
                                       "5000", //
                                       "int",  "protocols/snmp/valquerytimeout",
                                       "5000", //
                                       "int",  "protocols/discoverywait/timeout",
                                       "1000", //
                                       "text", "protocols/soap/cache/validity/@check",
                                       "", //
                                       "text", "copier/id",
                                       "SN", //
                                       "text", "Copier/id",
                                       "SN"}),
              "1 0\n"          // an empty element reads 0
              "1 7000\n"       // atol stops at the letters
              "1 -12\n"        // leading blanks and a sign
              "1 2147483647\n" // beyond 32 bits: clamped
              "0 1000\n"       // missing: the default
              "1 FALSE\n"      // an attribute key
              "1 mac\n"        //
              "0 SN\n");       // element names are case-sensitive
}

// The second text ends inside protocols, and the flag is 0 as if the file were absent.
TEST_F(CasperonConfig, WithoutAFileOrWithABrokenOneEveryKeyReadsItsDefault) {
    EXPECT_EQ(probe(std::nullopt, {"int", "protocols/ping/timeout", "2000"}), "0 2000\n");
    EXPECT_EQ(probe("<config><protocols>", {"text", "copier/id", "SN"}), "0 SN\n");
}

TEST_F(CasperonConfig, ATimeOutThatIsEmptyNotANumberOrNotAboveZeroIsItsDefault) {
    // Wraps the fragment in the elements the keys expect, so each case lists only its time-outs.
    // The probe prints five numbers in a fixed order, whatever the order in the fragment.
    const auto timeOuts = [&](const std::optional<std::string>& protocols) {
        return probe(protocols ? std::optional("<config><protocols>" + *protocols + "</protocols></config>")
                               : std::nullopt,
                     {"timeouts"});
    };
    // http, winsock, ping, valquerytimeout, discoverywait
    EXPECT_EQ(timeOuts(std::nullopt), "5000\n5000\n2000\n5000\n1000\n");
    // The numbers are read as for plain keys: "7000ms" gives 7000, the blank before 300 is
    // skipped, and "+1" gives 1, the smallest value taken.
    EXPECT_EQ(timeOuts("<http><timeout>7000ms</timeout></http><winsock><timeout> 300</timeout></winsock>"
                       "<ping><timeout>+1</timeout></ping><snmp><valquerytimeout>999</valquerytimeout></snmp>"
                       "<discoverywait><timeout>2500</timeout></discoverywait>"),
              "7000\n300\n1\n999\n2500\n")
        << "numbers above 0 are taken; a bound of the caller (valquerytimeout below 1000) is not checked "
           "here";
    // Here the time-outs differ from plain integer keys, where an empty element reads 0 and -12 is
    // passed on: anything that does not come out above 0 is replaced by its default.
    EXPECT_EQ(timeOuts("<http><timeout></timeout></http><winsock><timeout>none</timeout></winsock>"
                       "<ping><timeout>0</timeout></ping><snmp><valquerytimeout>-5</valquerytimeout></snmp>"
                       "<discoverywait><timeout>  </timeout></discoverywait>"),
              "5000\n5000\n2000\n5000\n1000\n");
}

// The bad key prints "error" in place of its flag and value, and the probe goes on to the next
// three arguments. It still exits with 0, which probe() checks.
TEST_F(CasperonConfig, AKeyThatIsNoExpressionIsAnError) {
    EXPECT_EQ(probe(casperonSettings, {"text", "protocols[", "x", "text", "copier/id", "SN"}),
              "error\n1 mac\n");
}

} // namespace
