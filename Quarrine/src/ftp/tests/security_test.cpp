// TLS floor, connection limit, address and extension filters, idle time-out.
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "testsupport/process.h"

using namespace ftptest;
using namespace tessaly::ftp;

namespace {

// With -starttls ftp, openssl sends AUTH TLS in clear before it begins the handshake. The options
// go at the end of the command and choose what the client offers; the run is bounded to 60 s.
tessaly::testing::ProcessResult SClient(int port, const std::vector<std::string>& options) {
    std::vector<std::string> argv{"openssl",   "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                  "-starttls", "ftp"};
    argv.insert(argv.end(), options.begin(), options.end());
    return tessaly::testing::runProcess(argv, std::chrono::seconds(60));
}

} // namespace

using SecurityTest = EngineTest;

TEST_F(SecurityTest, RefusesATls11ClientAndLogsWhatItOffered) {
    // Security level 0 is needed because newer OpenSSL libraries do not allow TLS 1.1 at their
    // default level. Without it the client could fail by itself, and the server would have nothing
    // to refuse.
    auto old = SClient(Port(), {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    EXPECT_NE(old.exitCode, 0) << old.out;
    // Waits up to 4 s for the server to drop the session, so that the log is read after the
    // refusal has been written.
    for (int i = 0; i < 200 && server_->GetClientCount() != 0; ++i)
        usleep(20000);
    EXPECT_NE(ReadFile(log_->CurrentPath()).find("TLS handshake refused, client offered TLS 1.1"),
              std::string::npos);

    auto current = SClient(Port(), {"-tls1_2"});
    EXPECT_EQ(current.exitCode, 0) << current.err;
    EXPECT_NE(current.out.find("TLSv1.2"), std::string::npos) << current.out;
}

// Reading each greeting before the next connection makes sure that the client has been admitted,
// so the eleventh surely meets a full server. It gets the same 421 text as an address the filter
// rejects.
TEST_F(SecurityTest, AcceptsTenClientsAndRefusesTheEleventh) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<RawClient>(Port()));
        EXPECT_EQ(clients.back()->Reply(), "220 Varno - Tessaly FTP Server") << i;
    }
    RawClient eleventh(Port());
    EXPECT_EQ(eleventh.Reply(), "421 Access denied, IP address was rejected by the server.");
    EXPECT_TRUE(eleventh.ClosedByServer());
    clients.pop_back();
    // The server notices the closed connection in its own time. Connecting before the count falls
    // to 9 could still meet the limit of ten.
    for (int i = 0; i < 500 && server_->GetClientCount() != 9; ++i)
        usleep(10000);
    RawClient again(Port());
    EXPECT_EQ(again.Reply(), "220 Varno - Tessaly FTP Server");
}

TEST_F(SecurityTest, RefusesAnAddressTheFilterDoesNotAllow) {
    const std::vector<std::string> only{"127.0.0.2"};
    server_->Security().Load(qvrFtpFilterType_ips, &only, nullptr);
    RawClient refused(Port(), "127.0.0.1");
    EXPECT_EQ(refused.Reply(), "421 Access denied, IP address was rejected by the server.");
    EXPECT_TRUE(refused.ClosedByServer());
    RawClient allowed(Port(), "127.0.0.2");
    EXPECT_EQ(allowed.Reply(), "220 Varno - Tessaly FTP Server");

    const std::vector<std::string> excluded{"127.0.0.3"};
    server_->Security().Load(qvrFtpFilterType_ips, nullptr, &excluded);
    server_->Security().ipMode = qvrFtpSecurityMode_Deny;
    RawClient blocked(Port(), "127.0.0.3");
    EXPECT_EQ(blocked.Reply(), "421 Access denied, IP address was rejected by the server.");
    RawClient other(Port(), "127.0.0.1");
    EXPECT_EQ(other.Reply(), "220 Varno - Tessaly FTP Server");
}

TEST_F(SecurityTest, RefusesAnExtensionTheFilterDoesNotAllow) {
    const std::vector<std::string> scans{"TIF", "XML"};
    server_->Security().Load(qvrFtpFilterType_exts, &scans, nullptr);
    RawClient c = LoggedIn();
    // A passive port is prepared even for the refused upload, so the 450 comes from the extension
    // and not from a missing data connection.
    c.Command("PASV");
    EXPECT_EQ(c.Command("STOR setup.exe"), "450 can't access file.");
    EXPECT_FALSE(Exists(home_ + "/setup.exe"));
    auto data = c.OpenPassive(c.Command("PASV"));
    EXPECT_EQ(c.Command("STOR scan.tif"), "150 Connection accepted");
    // Closing the data connection marks the end of the file in FTP's stream mode. No bytes were
    // sent, so the upload leaves an empty file.
    data.Reset();
    EXPECT_EQ(c.Reply(), "226 Transfer complete");
    EXPECT_TRUE(Exists(home_ + "/scan.tif"));
}

class IdleTest : public EngineTest {
    void Configure(ServerSettings& s) override { s.idleTimeoutSeconds = 1; }
};

// The client reads the greeting and then sends nothing, so the 426 must come from the one-second
// limit alone.
TEST_F(IdleTest, EndsASilentSession) {
    RawClient c(Port());
    EXPECT_EQ(c.Reply(), "220 Varno - Tessaly FTP Server");
    EXPECT_EQ(c.Reply(), "426 Connection timed out, aborting transfer");
    EXPECT_TRUE(c.ClosedByServer());
}

// The reply repeats the word as the client typed it, so "tls" comes back in lower case. Each word
// needs its own connection, since after the 234 the server waits for a handshake.
TEST_F(SecurityTest, AcceptsAuthInEitherCase) {
    for (const char* word : {"tls", "SSL"}) {
        RawClient c(Port());
        c.Reply();
        EXPECT_EQ(c.Command(std::string("AUTH ") + word),
                  std::string("234 AUTH ") + word + " successful and waiting for negotiation.");
    }
}

// The commands run over a secured control connection, which auth() sets up and a plain RawClient
// does not offer. An error reply raises an exception whose text is printed like a normal reply, so
// the output has one line per command. Python insists on check_hostname being off before
// verify_mode may become CERT_NONE.
constexpr const char* kPbszScript = R"(
import ftplib, ssl, sys
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
ftp = ftplib.FTP_TLS(context=ctx, timeout=30)
ftp.connect('127.0.0.1', int(sys.argv[1]))
ftp.auth()
for command in ['PBSZ abc', 'PBSZ 12abc', 'PBSZ -1', 'PBSZ 65536', 'PROT P']:
    try:
        print(ftp.sendcmd(command))
    except ftplib.Error as e:
        print(e)
ftp.close()
)";

TEST_F(SecurityTest, ReadsThePbszArgumentAsANumber) {
    const std::string script = TempFolder("pbsz") + "/pbsz.py";
    WriteFile(script, kPbszScript);
    const auto r = tessaly::testing::runProcess({TESSALY_PYTHON, script, std::to_string(Port())},
                                                std::chrono::seconds(60));
    // In order: "abc" and "12abc" are accepted in spite of their letters, -1 is a syntax error,
    // 65536 is answered with the server's own 4096, and PROT P is accepted afterwards.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "200 Command Okay.\n200 Command Okay.\n501 Syntax error in parameters or arguments.\n"
                     "200 PBSZ=4096\n200 Command Okay.\n");
}

class NoCertificateTest : public EngineTest {
    void Configure(ServerSettings& s) override { s.certificateFile.clear(); }
};

// A refused AUTH does not end the session. PBSZ is out of sequence without it, yet the log-in
// succeeds on the same connection.
TEST_F(NoCertificateTest, RefusesAuthAndGoesOnInClear) {
    RawClient c(Port());
    c.Reply();
    EXPECT_EQ(c.Command("AUTH TLS"), "431 Need some unavailable resource to process security.");
    EXPECT_EQ(c.Command("PBSZ 0"), "503 Bad sequence of commands.");
    EXPECT_EQ(c.Command("USER scanner"), "331 User name ok, need password.");
    EXPECT_EQ(c.Command("PASS secret"), "230 User successfully logged in.");
}
