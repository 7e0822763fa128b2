// The service element of the application document read into the engine.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/hresult.h"
#include "ftp/document_settings_source.h"
#include "ftp/hresults.h"
#include "ftp/server.h"
#include "os/data_protection.h"

using namespace tessaly::ftp;

namespace {

// Copies the whole test document into memory, so that a test can edit its own copy and leave the
// file on disk as it is.
std::string Fixture() {
    std::ifstream f(FTP_FIXTURES "/ftp_service.xml");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Changes the first match only. A text that isn't found fails the test and comes back unedited, so
// a case whose search text no longer fits the document is reported and can't pass on the unedited
// XML.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Cuts the element that begins with `open` up to its `close` tag.
std::string Cut(const std::string& text, const std::string& open, const std::string& close) {
    const size_t from = text.find(open);
    // The search starts at the opening text, so equal closing tags of earlier elements are passed
    // over. For the prevport property, the `</property>` found is the first one after its own
    // opening tag. The cut takes the closing tag with it.
    const size_t to = text.find(close, from);
    EXPECT_TRUE(from != std::string::npos && to != std::string::npos) << open;
    return text.substr(0, from) + text.substr(to + close.size());
}

class DocumentSource : public ::testing::Test {
protected:
    // Converts the text to UTF-16 for the source and reads it into the fixture's own server, which
    // the tests then inspect. The result is returned unchecked because some tests expect a
    // failure.
    HRESULT Load(const std::string& xml) {
        DocumentSettingsSource source(tessaly::com::toUtf16(xml), log_);
        return ReadFtpServiceNode(source, server_);
    }
    // Must stay declared before server_, which is built with it: members are constructed in
    // declaration order and destroyed in reverse.
    CFTPLogger log_;
    CQuarrine server_{log_, ServerSettings{}};
};

} // namespace

TEST_F(DocumentSource, SetsPropertiesAccountsAndFilters) {
    ASSERT_EQ(Load(Fixture()), S_OK);
    EXPECT_EQ(server_.GetPort(), 2121);
    EXPECT_TRUE(server_.IsBackwardCompatible());
    EXPECT_TRUE(server_.GetKeepOriginal());
    EXPECT_TRUE(server_.IsCheckPending());

    ASSERT_EQ(server_.Users().GetUserCount(), 2);
    const auto desk = server_.Users().GetUser("scan desk");
    ASSERT_TRUE(desk.has_value()) << "the name is URL-decoded";
    // The expected password contains a percent sign and an equals sign, both of which
    // percent-encoding normally escapes, so decoding is checked here as well as for the name.
    EXPECT_EQ(desk->password, "p%w=1");
    ASSERT_EQ(desk->directories.size(), 2u);
    const CDirectory& home = desk->directories[0];
    EXPECT_EQ(home.path, "/srv/scans");
    EXPECT_TRUE(home.isHome);
    // Permissions are flags joined with OR. Comparing the whole value also proves that the other
    // three flags are off here, and they are the ones the second directory has.
    EXPECT_EQ(home.GetPermissions(), qvrFtpDirPermissions_Upload | qvrFtpDirPermissions_Download);
    const CDirectory& in = desk->directories[1];
    EXPECT_EQ(in.alias, "in");
    EXPECT_FALSE(in.isHome);
    EXPECT_EQ(in.GetPermissions(),
              qvrFtpDirPermissions_CreateDir | qvrFtpDirPermissions_Delete | qvrFtpDirPermissions_Rename);

    const FilterLists ips = server_.Security().Get(qvrFtpFilterType_ips);
    EXPECT_EQ(ips.allowed, (std::vector<std::string>{"192.168.0.10", "192.168.0.11"}));
    EXPECT_EQ(ips.excluded, (std::vector<std::string>{"192.168.0.99"}));
    EXPECT_TRUE(server_.Security().IsIPAddressAllowed("192.168.0.11"));
    EXPECT_FALSE(server_.Security().IsIPAddressAllowed("192.168.0.12"));
    // The lower-case "pdf" passes because extensions compare without case. DOC is refused although
    // the excluded list holds just EXE.
    EXPECT_TRUE(server_.Security().IsUploadAllowed("pdf"));
    EXPECT_FALSE(server_.Security().IsUploadAllowed("DOC"));
    EXPECT_EQ(server_.Security().Get(qvrFtpFilterType_exts).excluded, (std::vector<std::string>{"EXE"}));
}

TEST_F(DocumentSource, OnlyTheExactTextTrueSetsAFlagAndAnEmptyPortIsZero) {
    std::string xml = Replace(Fixture(), "<value>2121</value>", "<value></value>");
    // The flag comparison is case-sensitive: "TRUE" loads without an error but leaves the flag
    // off. The untouched keep-original flag stays on, which shows that the edit reached one
    // property.
    xml = Replace(xml, "backward_compatible\"><value>true", "backward_compatible\"><value>TRUE");
    ASSERT_EQ(Load(xml), S_OK);
    EXPECT_EQ(server_.GetPort(), 0);
    EXPECT_FALSE(server_.IsBackwardCompatible());
    EXPECT_TRUE(server_.GetKeepOriginal());
}

// A service element that fails to read, wherever it fails, changes nothing in the server.
TEST_F(DocumentSource, AFailureChangesNothing) {
    const std::string fixture = Fixture();
    // A missing element gives TLB_QVR_E_INVALIDSOURCEFILE, while a permission that is absent or
    // neither true nor false gives DISP_E_TYPEMISMATCH. The later cases leave the properties
    // intact, and the last one the users too, so a reader that applied parts as it went would be
    // caught by the checks below.
    struct Case {
        const char* what;
        std::string xml;
        HRESULT hr;
    } cases[] = {
        {"not XML", "<service><properties>", TLB_QVR_E_INVALIDSOURCEFILE},
        {"no properties", Cut(fixture, "<properties>", "</properties>"), TLB_QVR_E_INVALIDSOURCEFILE},
        {"no prevport", Cut(fixture, "<property name=\"prevport\">", "</property>"),
         TLB_QVR_E_INVALIDSOURCEFILE},
        {"no users", Cut(fixture, "<users>", "</users>"), TLB_QVR_E_INVALIDSOURCEFILE},
        {"bad permission", Replace(fixture, "allowupload=\"true\"", "allowupload=\"maybe\""),
         DISP_E_TYPEMISMATCH},
        {"missing permission",
         Replace(fixture, "allowrename=\"false\" allowupload=\"true\"", "allowupload=\"true\""),
         DISP_E_TYPEMISMATCH},
        {"no typefiltering", Cut(fixture, "<typefiltering>", "</typefiltering>"),
         TLB_QVR_E_INVALIDSOURCEFILE},
    };
    for (const auto& c : cases) {
        CFTPLogger log;
        // A new server for each case keeps a change made by one case from showing up in, or hiding
        // behind, the next.
        CQuarrine server(log, ServerSettings{});
        // This account exists before the load, so the checks also notice a reader that clears the
        // user list before it fails.
        server.Users().AddUser({"earlier", "pw", {}});
        DocumentSettingsSource source(tessaly::com::toUtf16(c.xml), log);
        EXPECT_EQ(ReadFtpServiceNode(source, server), c.hr) << c.what;
        // 4687 is the port of a server built from default settings; a load that got through would
        // have set 2121.
        EXPECT_EQ(server.GetPort(), 4687) << c.what;
        EXPECT_FALSE(server.GetKeepOriginal()) << c.what;
        EXPECT_FALSE(server.IsCheckPending()) << c.what;
        EXPECT_EQ(server.Users().GetUserCount(), 1) << c.what;
        EXPECT_TRUE(server.Users().GetUser("earlier").has_value()) << c.what;
        EXPECT_TRUE(server.Security().IsIPAddressAllowed("10.0.0.1")) << c.what;
        EXPECT_TRUE(server.Security().IsUploadAllowed("DOC")) << c.what;
    }
}

TEST_F(DocumentSource, AnAccountWithoutDirectoryListHasNoDirectories) {
    // Cut removes the first directory list, which belongs to "scan desk". The account still loads,
    // with an empty list, and "copier" keeps its one directory.
    ASSERT_EQ(Load(Cut(Fixture(), "<directorylist>", "</directorylist>")), S_OK);
    const auto desk = server_.Users().GetUser("scan desk");
    ASSERT_TRUE(desk.has_value());
    EXPECT_TRUE(desk->directories.empty());
    EXPECT_EQ(server_.Users().GetUser("copier")->directories.size(), 1u);
}

TEST_F(DocumentSource, AFilterWithoutAllowedListAllowsNothing) {
    // A missing allowed list is no read error. It acts as an empty one, so even PDF, which the
    // full document lets through, is refused, while the excluded list is still read.
    ASSERT_EQ(Load(Cut(Fixture(), "<allowedextlist>", "</allowedextlist>")), S_OK);
    EXPECT_FALSE(server_.Security().IsUploadAllowed("PDF"));
    EXPECT_EQ(server_.Security().Get(qvrFtpFilterType_exts).excluded, (std::vector<std::string>{"EXE"}));
}

TEST_F(DocumentSource, APasswordStoredProtectedIsReadInClear) {
    std::string stored = tessaly::os::protectSecret("s3cret");
    std::string encoded;
    // Percent-encodes every byte that isn't a letter or digit, so that URL decoding gives back
    // exactly the stored form. An equals sign, 0x3D, becomes %3D. The mask after the shift drops
    // the sign bits of a negative char.
    for (char c : stored)
        encoded += std::isalnum(static_cast<unsigned char>(c))
                       ? std::string(1, c)
                       : "%" + std::string{"0123456789ABCDEF"[(c >> 4) & 0xF], "0123456789ABCDEF"[c & 0xF]};
    ASSERT_EQ(Load(Replace(Fixture(), "password=\"plain\"", "password=\"" + encoded + "\"")), S_OK);
    EXPECT_EQ(server_.Users().GetUser("copier")->password, "s3cret");
}

TEST_F(DocumentSource, AChangedProtectedPasswordFailsAndLoadsNoAccount) {
    std::string stored = tessaly::os::protectSecret("s3cret");
    // Changes one character near the end. The test for 'A' makes sure that the new character
    // differs from the old one.
    stored[stored.size() - 3] = stored[stored.size() - 3] == 'A' ? 'B' : 'A';
    const HRESULT hr = Load(Replace(Fixture(), "password=\"plain\"", "password=\"" + stored + "\""));
    EXPECT_TRUE(FAILED(hr));
    // The server began without accounts, so a count of 0 means that the intact account "scan desk"
    // wasn't added either.
    EXPECT_EQ(server_.Users().GetUserCount(), 0) << "no account of a service element that failed to read";
}
