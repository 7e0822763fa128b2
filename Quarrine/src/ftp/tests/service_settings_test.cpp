/*
 * Checks how service settings reach a CQuarrine server and when that server counts as initialised.
 * A FixedSource plays the settings store: ReadFtpServiceNode reads from it and, on success, passes
 * port, flags, accounts and filters to the server, whose getters the tests then query. The last
 * test drives the server directly, since its pending flag decides whether CheckInitialization does
 * anything.
 */
#include <gtest/gtest.h>

#include "ftp/hresults.h"
#include "ftp/server.h"
#include "ftp/service_settings.h"

using namespace tessaly::ftp;

namespace {

class FixedSource : public IFtpServiceSettingsSource {
public:
    FixedSource(HRESULT result, FtpServiceSettings settings)
        : result_(result), settings_(std::move(settings)) {}
    // Fills in the settings even when the result is a failure, so a reader that applied them
    // without looking at the result would be caught.
    HRESULT Read(FtpServiceSettings& out) override {
        out = settings_;
        return result_;
    }

private:
    HRESULT result_;
    FtpServiceSettings settings_;
};

} // namespace

TEST(ParsePortText, ReadsLeadingDigits) {
    // Leading blanks and a sign are accepted and reading stops at the first other character: "
    // +21x" gives 21. Text without digits gives 0, and there is no range check, so -5 comes back
    // as it is.
    struct Case {
        const char* text;
        int port;
    } cases[] = {{"4687", 4687}, {"", 0}, {"  +21x", 21}, {"abc", 0}, {"-5", -5}};
    for (const auto& c : cases)
        EXPECT_EQ(ParsePortText(c.text), c.port) << c.text;
}

TEST(ReadFtpServiceNode, SetsPortFlagsAccountsAndFilters) {
    CFTPLogger log;
    CQuarrine server(log, ServerSettings{});
    FtpServiceSettings s;
    s.port = "2121";
    s.backwardCompatible = "TRUE";
    s.keepOriginal = "true";
    s.users = std::vector<CUser>{{"scan", "pw", {}}};
    // Only an allow list is given, so any address not on it is refused; the type filter works the
    // same way.
    s.ipFilter = FilterSettings{std::vector<std::string>{"192.168.0.10"}, std::nullopt};
    s.typeFilter = FilterSettings{std::vector<std::string>{"TIF"}, std::nullopt};
    FixedSource source(S_OK, s);
    ASSERT_EQ(ReadFtpServiceNode(source, server), S_OK);
    EXPECT_EQ(server.GetPort(), 2121);
    EXPECT_TRUE(server.IsCheckPending());
    EXPECT_FALSE(server.IsBackwardCompatible()) << "only the exact text true sets the flag";
    EXPECT_TRUE(server.GetKeepOriginal());
    EXPECT_TRUE(server.Users().GetUser("scan").has_value());
    EXPECT_FALSE(server.Security().IsIPAddressAllowed("192.168.0.11"));
    EXPECT_FALSE(server.Security().IsUploadAllowed("PDF"));
}

// Each setting supplied differs from the server's default, so any one applied by mistake would
// show: the port would be 1 instead of 4687, for example.
TEST(ReadFtpServiceNode, ReturnsTheSourcesFailureAndChangesNothing) {
    CFTPLogger log;
    CQuarrine server(log, ServerSettings{});
    FtpServiceSettings s;
    s.port = "1";
    s.backwardCompatible = "false";
    s.users = std::vector<CUser>{{"scan", "pw", {}}};
    s.ipFilter = FilterSettings{std::vector<std::string>{"192.168.0.10"}, std::nullopt};
    FixedSource source(TLB_QVR_E_INVALIDSOURCEFILE, s);
    EXPECT_EQ(ReadFtpServiceNode(source, server), TLB_QVR_E_INVALIDSOURCEFILE);
    EXPECT_EQ(server.GetPort(), 4687);
    EXPECT_TRUE(server.IsBackwardCompatible());
    EXPECT_FALSE(server.IsCheckPending());
    EXPECT_EQ(server.Users().GetUserCount(), 0);
    EXPECT_TRUE(server.Security().IsIPAddressAllowed("192.168.0.11"));
    EXPECT_TRUE(server.Security().IsUploadAllowed("EXE"));
}

TEST(CQuarrine, InitializationCheckNeedsAnAccountAndAnAllowedExtension) {
    CFTPLogger log;
    CQuarrine server(log, ServerSettings{});
    server.CheckInitialization();
    EXPECT_EQ(server.GetInitState(), FtpInit_Initialized) << "nothing without the pending flag";
    // Changing the port raises the pending flag. The check then fails for want of an account and
    // leaves the flag up, so it can be repeated.
    server.SetPort(2121);
    ASSERT_TRUE(server.IsCheckPending());
    server.CheckInitialization();
    EXPECT_EQ(server.GetInitState(), FtpInit_NotInitialized);
    EXPECT_TRUE(server.IsCheckPending());
    server.Users().AddUser({"scan", "pw", {}});
    // A new server allows "*", that is, every extension; removing it leaves the list empty and the
    // check must still fail.
    server.Security().RemoveAllowedExtension("*");
    server.CheckInitialization();
    EXPECT_EQ(server.GetInitState(), FtpInit_NotInitialized) << "no allowed extension";
    server.Security().AddAllowedExtension("PDF");
    server.CheckInitialization();
    EXPECT_EQ(server.GetInitState(), FtpInit_Initialized);
    EXPECT_FALSE(server.IsCheckPending());
    // The port is already 2121, so nothing changes and no new check is asked for.
    server.SetPort(2121);
    EXPECT_FALSE(server.IsCheckPending()) << "the same port leaves the flag";
}
