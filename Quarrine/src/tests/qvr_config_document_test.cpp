// qvr.config as the program reads it: the built-in settings, the collection names and the attributes.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "framework/qvr_config.h"
#include "os/folders.h"
#include "settings/config_attribute.h"
#include "settings/qvr_config_document.h"
#include "test_files.h"
#include "testsupport/process.h"
#include "xml/node_list.h"

namespace quarrine {
namespace {

namespace fs = std::filesystem;

// Checks how qvr.config is read and written by putting real files at the path the program uses.
// The fixture reads the file back as raw bytes, has xmllint judge it, or asks for one attribute,
// so a test can tell a change in the file from a change in what is read. Settings are reached
// either through a document that must be opened first, or through free functions that see each
// rewrite of the file on their next call. The expected built-in values stand in one helper, shared
// by the cases of a missing and a damaged file.
class QvrConfigFile : public ::testing::Test {
protected:
    // A new fixture object is made for each test, so this clears the settings after each one and
    // the next begins without a file.
    ~QvrConfigFile() override { fs::remove_all(tessaly::os::dataRoot() / "ProgramData" / "Varno"); }

    static fs::path File() { return QVR::QvrConfigPath(); }
    // A missing file also gives an empty string, so a test that expects an empty file has to check
    // first that it exists.
    static std::string Bytes() {
        std::ifstream in(File(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // xmllint's verdict on a file: empty when it parses.
    static std::string Lint(const fs::path& path) {
        const auto result = tessaly::testing::runProcess({"xmllint", "--noout", path.string()});
        return result.exitCode == 0 ? std::string() : result.err;
    }
    static std::string Attribute(const char* element, const char* attribute) {
        // Filled beforehand to show that the call replaces the value even when the attribute is
        // not there: an unknown one must come back empty, not as the old text.
        std::string value = "left over";
        EXPECT_TRUE(ReadConfigAttribute(element, attribute, value));
        return value;
    }
};

// What the built-in settings hold, read through the document.
void ExpectBuiltInSettings(const CQvrConfigDocument& settings) {
    EXPECT_EQ(settings.GetCollectionName("MyProfiles"), "xbtools_myProfiles");
    EXPECT_EQ(settings.GetCollectionName("MyScanners"), "xbtools_myCopiers");
    EXPECT_EQ(settings.GetCollectionName("AvailableScanners"), "xbtools_Copiers");
    // An unknown id gives an empty name, not an error.
    EXPECT_EQ(settings.GetCollectionName("Other"), "");
    const tessaly::xml::Node root = settings.Root();
    EXPECT_EQ(root.name(), "qvr");
    EXPECT_EQ(root.selectSingleNode("casperonData").text(), "XbTool.dat");
    EXPECT_EQ(root.selectSingleNode("Suffix").text(), "1");
    EXPECT_EQ(root.selectSingleNode("RunWizard").text(), "TRUE");
    EXPECT_EQ(root.selectSingleNode("useipfiltering").text(), "FALSE");
    // The path ends in an attribute, so the node selected is the attribute and its text is the
    // attribute's value.
    EXPECT_EQ(root.selectSingleNode("collections/collection[@id='MyProfiles']/@type").text(),
              "XBSDK.VarnoXBLocalProfiles");
    const auto extensions = root.selectNodes("typefiltering/allowedextlist/fileext");
    // Fatal, because the last entry, index 12 of 13, is read below. It leaves only this helper;
    // the calling test goes on.
    ASSERT_EQ(extensions.size(), 13u);
    EXPECT_EQ(extensions.at(0).text(), "TIFF");
    EXPECT_EQ(extensions.at(12).text(), "CSV");
    EXPECT_EQ(root.selectNodes("ipfiltering/allowediplist/ip").size(), 1u);
}

TEST_F(QvrConfigFile, AMissingFileReadsAsTheBuiltInSettings) {
    CQvrConfigDocument readOnly;
    ASSERT_TRUE(readOnly.Open(true));
    ExpectBuiltInSettings(readOnly);
    EXPECT_FALSE(fs::exists(File())) << "reading makes no file";

    // Opened for writing, the file is made, empty, so that the desktop programs start from their own.
    CQvrConfigDocument readWrite;
    ASSERT_TRUE(readWrite.Open(false));
    ExpectBuiltInSettings(readWrite);
    ASSERT_TRUE(fs::exists(File()));
    EXPECT_EQ(Bytes(), "");
    // Masked with all permission bits, so any right for the group or others would fail the
    // comparison.
    EXPECT_EQ((fs::status(File()).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(QvrConfigFile, AFileThatDoesNotParseReadsAsTheBuiltInSettingsAndStays) {
    QVR::testing::writeFile(File(), "<qvr><collections>");
    // Opening for writing is tried as well, since that mode creates a missing file; a damaged one
    // must keep its bytes in both modes.
    for (const bool readOnly : {true, false}) {
        CQvrConfigDocument settings;
        ASSERT_TRUE(settings.Open(readOnly));
        ExpectBuiltInSettings(settings);
        EXPECT_EQ(Bytes(), "<qvr><collections>");
    }
}

TEST_F(QvrConfigFile, TheBuiltInSettingsParseAsXml) {
    CQvrConfigDocument settings;
    ASSERT_TRUE(settings.Open(true));
    const fs::path copy = tessaly::os::dataRoot() / "template.xml";
    // The document is written out as text so that a second parser, independent of the program's
    // own, can judge it.
    QVR::testing::writeFile(copy, tessaly::xml::Document::fromNode(settings.Root().ownerDocument()).xml());
    EXPECT_EQ(Lint(copy), "");
}

TEST_F(QvrConfigFile, CollectionNamesComeFromTheFileElseTheirDefaults) {
    EXPECT_EQ(GetCopiersCollectionName(), "xbtools_Copiers");
    EXPECT_EQ(GetMyCopiersCollectionName(), "xbtools_myCopiers");
    QVR::testing::writeFile(File(), "<qvr><Prefix>Scan</Prefix></qvr>");
    EXPECT_EQ(GetCopiersCollectionName(), "xbtools_Copiers") << "no collections";
    EXPECT_EQ(GetMyCopiersCollectionName(), "xbtools_myCopiers");
    // Rewritten while the test runs: the functions keep no earlier answer, and the next calls
    // already return the new name. The empty name falls back to its default, as a missing entry
    // does.
    QVR::testing::writeFile(File(), R"(<qvr><collections>)"
                                    R"(<collection id="AvailableScanners" name="found"/>)"
                                    R"(<collection id="MyScanners" name=""/>)"
                                    R"(<collection id="x']|//*[@id='MyScanners" name="injected"/>)"
                                    R"(</collections></qvr>)");
    EXPECT_EQ(GetCopiersCollectionName(), "found");
    EXPECT_EQ(GetMyCopiersCollectionName(), "xbtools_myCopiers") << "an empty name";
    CQvrConfigDocument settings;
    ASSERT_TRUE(settings.Open(true));
    // The id holds a quote and a second path. Pasted unquoted into the query it would end the
    // string early and select the MyScanners element as well; taken as a literal it matches just
    // its own element.
    EXPECT_EQ(settings.GetCollectionName("x']|//*[@id='MyScanners"), "injected") << "the id is a literal";
}

TEST_F(QvrConfigFile, ProfileUpdateAttributesDefaultToTrue) {
    EXPECT_EQ(Attribute("profileUpdate", "enable"), "true") << "no file";
    EXPECT_EQ(Attribute("profileUpdate", "saveAlways"), "true");
    // The default of "true" belongs to enable and saveAlways of profileUpdate alone; other names
    // read as empty.
    EXPECT_EQ(Attribute("profileUpdate", "other"), "");
    EXPECT_EQ(Attribute("other", "enable"), "");
    QVR::testing::writeFile(File(), "<qvr><profileUpdate saveAlways='false'/><other enable='no'/></qvr>");
    EXPECT_EQ(Attribute("profileUpdate", "enable"), "true") << "no attribute";
    EXPECT_EQ(Attribute("profileUpdate", "saveAlways"), "false");
    EXPECT_EQ(Attribute("other", "enable"), "no");
    // The attribute can be seen in the text, but the root is never closed, so nothing in the file
    // counts and the default returns.
    QVR::testing::writeFile(File(), "<qvr><profileUpdate saveAlways='false'>");
    EXPECT_EQ(Attribute("profileUpdate", "saveAlways"), "true") << "does not parse";
}

TEST_F(QvrConfigFile, AnAttributeIsWrittenOnlyIntoAnExistingElement) {
    EXPECT_FALSE(WriteConfigAttribute("profileUpdate", "enable", "false"));
    EXPECT_FALSE(fs::exists(File())) << "no file is made";

    const std::string without =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qvr><Prefix>Scan</Prefix></qvr>\n";
    QVR::testing::writeFile(File(), without);
    EXPECT_FALSE(WriteConfigAttribute("profileUpdate", "enable", "false"));
    // The whole text is compared, so even a rewrite that changed only the layout would be noticed.
    EXPECT_EQ(Bytes(), without) << "no element: nothing written";

    QVR::testing::writeFile(File(), "<qvr><!-- kept --><Prefix>Scan</Prefix><profileUpdate/></qvr>");
    // The element must exist, the attribute need not: here it is added to an empty element.
    EXPECT_TRUE(WriteConfigAttribute("profileUpdate", "enable", "false"));
    // Quotes, angle brackets and the ampersand have to be escaped in the file and come back
    // unchanged when read.
    EXPECT_TRUE(WriteConfigAttribute("profileUpdate", "saveAlways", "Ünïcødé \"quoted\" <&>"));
    // Blanks are not allowed in an XML attribute name. The write is refused, and the lint check
    // that follows shows that the file is still well formed.
    EXPECT_FALSE(WriteConfigAttribute("profileUpdate", "not a name", "x"));
    EXPECT_EQ(Lint(File()), "");
    EXPECT_EQ(Attribute("profileUpdate", "enable"), "false");
    EXPECT_EQ(Attribute("profileUpdate", "saveAlways"), "Ünïcødé \"quoted\" <&>");
    std::string prefix;
    QVR::ReadQvrConfigValue("Prefix", prefix);
    EXPECT_EQ(prefix, "Scan");
    EXPECT_NE(Bytes().find("<!-- kept -->"), std::string::npos);
    EXPECT_NE(Bytes().find("Ünïcødé"), std::string::npos) << "written as UTF-8";
}

} // namespace
} // namespace quarrine
