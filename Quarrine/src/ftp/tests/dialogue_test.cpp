// The reply table for commands that common clients do not send, driven over a raw control connection.
#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_fixture.h"

using namespace ftptest;

namespace {

class DialogueTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Five bytes, which SIZE reports as "213 5". Later tests read them again to prove that a
        // refused command left the file alone.
        WriteFile(home_ + "/scan.tif", "12345");
        WriteFile(outside_ + "/secret.txt", "secret");
        // A link inside the home folder that leads out of it, for the checks that a path is judged
        // by where it ends and not by its spelling.
        symlink(outside_.c_str(), (home_ + "/link-out").c_str());
    }
};

// Both are plain literals. Replies that contain a local path are only known at run time and are
// compared outside the table.
struct Exchange {
    const char* command;
    const char* reply;
};

// Sends the commands one after another on the same connection, so each row depends on the state
// the rows before it left.
void Expect(RawClient& c, std::initializer_list<Exchange> table) {
    for (const auto& e : table)
        EXPECT_EQ(c.Command(e.command), e.reply) << e.command;
}

} // namespace

TEST_F(DialogueTest, AnswersEachCommandAsTheTableSays) {
    RawClient c(Port());
    // The greeting has to be read first, or each later reply would be matched with the wrong
    // command.
    EXPECT_EQ(c.Reply(), "220 Varno - Tessaly FTP Server");
    // The order is part of the test. LIST is answered 530 before the login and 503 after it,
    // because no PASV or PORT has prepared a data connection. PORT takes the client's own address
    // only, and its last two numbers are the port: 18,52 is 18 * 256 + 52 = 4660. MKD creates both
    // levels of "sub/deeper", so "sub" cannot be removed until "deeper" is gone.
    Expect(c, {
                  {"STOR", "501 Invalid number of parameters."},
                  {"LIST", "530 Not logged in."},
                  {"XYZ", "500 Syntax error, command unrecognized."},
                  {"FEAT", "502 Command not implemented."},
                  {"CCC", "502 Command not implemented."},
                  {"PBSZ 0", "503 Bad sequence of commands."},
                  {"PROT P", "503 Bad sequence of commands."},
                  {"AUTH KERBEROS", "503 Bad command. KERBEROS not supported."},
                  {"USER Scanner", "331 User name ok, need password."},
                  {"PASS secret", "230 User successfully logged in."},
                  {"PASS secret", "503 Bad sequence of commands."},
                  {"TYPE i", "200 Type set to i"},
                  {"TYPE I", "200 Type set to I"},
                  {"PWD", "257 \"/\" is current directory."},
                  {"XPWD", "257 \"/\" is current directory."},
                  {"SYST", "215 UNIX emulated by Tessaly FTP Server."},
                  {"noop", "200 OK"},
                  {"LIST", "503 Bad sequence of commands."},
                  {"STOR a.tif", "503 Bad sequence of commands."},
                  {"PORT 10,0,0,1,4,1", "501 Illegal PORT command."},
                  {"PORT 127,0,0", "501 Illegal PORT command."},
                  {"PORT 127,0,0,1,18,52", "200 Port command successful."},
                  {"RNTO b.tif", "503 Bad sequence of commands."},
                  {"SIZE scan.tif", "213 5"},
                  {"SIZE none.tif", "550 File not found."},
                  {"MKD sub/deeper", "250 Directory created successfully."},
                  {"MKD sub/deeper", "550 Directory already exists."},
                  {"CWD sub", "250 CWD command successful. \"/sub\" is current directory."},
                  {"CDUP", "250 CWD command successful. \"/\" is current directory."},
                  {"RMD sub", "550 Directory not empty."},
                  {"RMD sub/deeper", "250 Directory deleted successfully."},
                  {"RNFR scan.tif", "350 File exists, ready for destination name."},
                  {"RNTO scan.tif", "550 File already exists."},
                  {"RNFR sub", "350 Directory exists, ready for destination name."},
                  {"RNFR none", "550 File/directory not found."},
                  {"DELE none.tif", "550 File not found."},
                  {"CWD missing", "550 CWD command failed. \"missing\": Directory not found."},
                  {"ABOR", "226 ABOR command successful."},
              });
    EXPECT_EQ(c.Command("QUIT"), "220 Bye");
    EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(DialogueTest, TakesAProcessingInstructionAsItsDirectory) {
    RawClient c(Port());
    c.Reply();
    // An accepted instruction leaves the current directory at "/". A leading "/" or "./" makes no
    // difference, and percent codes are decoded before the text is examined. With f=8 the text is
    // treated as an ordinary directory name, which does not exist.
    Expect(c,
           {
               {"USER scanner", "331 User name ok, need password."},
               {"PASS secret", "230 User successfully logged in."},
               {"CWD /uri:scan/qvr@@f=7@h=PC01", "250 CWD command successful. \"/\" is current directory."},
               {"CWD ./uri:scan/qvr@@f=7@h=PC01", "250 CWD command successful. \"/\" is current directory."},
               {"CWD uri:scan/qvr@@f=8@h=PC01",
                "550 CWD command failed. \"uri:scan/qvr@@f=8@h=PC01\": Directory "
                "not found."},
               {"CWD uri%3Ascan%2Fqvr%40%40f=7%40h=PC01",
                "250 CWD command successful. \"/\" is current directory."},
           });
}

TEST_F(DialogueTest, RenamesAndDeletesFilesAndDirectoriesWithTheirOwnReplies) {
    mkdir((home_ + "/sub").c_str(), 0700);
    mkdir((home_ + "/other").c_str(), 0700);
    WriteFile(home_ + "/old.tif", "old");
    RawClient c = LoggedIn();
    const std::string scan = home_ + "/scan.tif", sub = home_ + "/sub";
    Expect(c, {{"RNFR scan.tif", "350 File exists, ready for destination name."}});
    // The reply names the source by its local path. A failed RNTO keeps the RNFR in force, so the
    // next RNTO needs no new one.
    EXPECT_EQ(c.Command("RNTO missing/new.tif"), "450 Internal error renaming the file: \"" + scan + "\".");
    EXPECT_EQ(c.Command("RNTO new.tif"), "250 File \"" + scan + "\" renamed successfully.");
    // One RNFR serves three RNTO commands: the existing target and the move into itself fail, and
    // the third succeeds.
    Expect(c, {{"RNFR sub", "350 Directory exists, ready for destination name."},
               {"RNTO other", "550 Directory already exists."}});
    EXPECT_EQ(c.Command("RNTO sub/inside"), // a directory cannot move into itself
              "450 Internal error renaming the directory: \"" + sub + "\".");
    EXPECT_EQ(c.Command("RNTO renamed"), "250 Directory \"" + sub + "\" renamed successfully.");
    Expect(c, {{"DELE old.tif", "250 File \"old.tif\" was deleted successfully."},
               {"DELE old.tif", "550 File not found."},
               {"RMD missing", "550 Directory not found."},
               {"RMD other", "250 Directory deleted successfully."}});
    EXPECT_EQ(ReadFile(home_ + "/new.tif"), "12345");
    EXPECT_TRUE(Exists(home_ + "/renamed"));
    EXPECT_FALSE(Exists(scan) || Exists(sub) || Exists(home_ + "/old.tif") || Exists(home_ + "/other"));
}

TEST_F(DialogueTest, RefusesTraversalWithThePermissionReply) {
    RawClient c = LoggedIn();
    // Percent codes are decoded before the check, so "%2e%2e" is refused exactly like ".." and
    // appears decoded in the reply. A decoded %00 would end a C string early, so that the name
    // checked and the name opened could differ; it is refused as well.
    Expect(c, {
                  {"CWD ..", "550 CWD command failed. \"..\": Permission denied."},
                  {"CWD %2e%2e", "550 CWD command failed. \"..\": Permission denied."},
                  {"CWD link-out", "550 CWD command failed. \"link-out\": Permission denied."},
                  {"SIZE ../outside/secret.txt", "550 Permission denied."},
                  {"SIZE %2e%2e/outside/secret.txt", "550 Permission denied."},
                  {"SIZE link-out/secret.txt", "550 Permission denied."},
                  {"DELE link-out/secret.txt", "550 Permission denied."},
                  {"RNFR link-out/secret.txt", "550 Permission denied."},
                  {"MKD link-out/x", "550 Can't create directory. Permission denied."},
                  {"SIZE scan%00.tif", "550 Permission denied."},
              });
    // Without a prepared data connection STOR would be answered 503 and the path would not be
    // tested. A STOR refused for its path leaves the PASV usable, so one is enough for both.
    c.Command("PASV");
    EXPECT_EQ(c.Command("STOR ../outside/escape.tif"), "550 STOR command failed. Permission denied.");
    EXPECT_EQ(c.Command("STOR link-out/escape.tif"), "550 STOR command failed. Permission denied.");
    EXPECT_FALSE(Exists(outside_ + "/escape.tif"));
    EXPECT_EQ(ReadFile(outside_ + "/secret.txt"), "secret");
}

TEST_F(DialogueTest, StoresNoPartialFileOfAnAbortedUpload) {
    RawClient c = LoggedIn();
    auto data = c.OpenPassive(c.Command("PASV"));
    EXPECT_EQ(c.Command("STOR half.tif"), "150 Connection accepted");
    const std::string part(100000, 'x');
    ASSERT_EQ(write(data.Get(), part.data(), part.size()), static_cast<ssize_t>(part.size()));
    // The data connection is still open here, so the server cannot take its closing for the end of
    // the file. Aborting a running transfer gives two replies, 426 for the transfer and 226 for
    // ABOR; both must be read before NOOP, or NOOP would be paired with the 226.
    EXPECT_EQ(c.Command("ABOR"), "426 Data connection closed.");
    EXPECT_EQ(c.Reply(), "226 ABOR command successful.");
    EXPECT_EQ(c.Command("NOOP"), "200 OK");
    EXPECT_FALSE(Exists(home_ + "/half.tif"));
    EXPECT_EQ(c.Command("QUIT"), "220 Bye");
}

// A listening socket of the test for active-mode data connections, and its PORT argument.
struct ActivePeer {
    // Listens before the port is announced, so a connection from the server waits in the queue
    // until Accept is called. A failure throws, since no test could go on without the socket.
    ActivePeer() : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The port stays zero, so the system picks a free one, and getsockname then reads back
        // which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd.Get(), 1) != 0 ||
            getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("no listening socket");
        const int port = ntohs(a.sin_port);
        // PORT wants the port as two decimal bytes, high byte first: 4660 becomes "18,52".
        argument = "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    }
    // Blocks until the server connects. The returned Fd owns the connection.
    tessaly::ftp::Fd Accept() const {
        return tessaly::ftp::Fd(accept4(fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    tessaly::ftp::Fd fd;
    std::string argument;
};

TEST_F(DialogueTest, AnActiveUploadOverAnExistingFileIsRefusedOnceConnected) {
    RawClient c = LoggedIn();
    ActivePeer peer;
    EXPECT_EQ(c.Command("PORT " + peer.argument), "200 Port command successful.");
    // In active mode the 150 comes before the refusal: the server connects first and reports the
    // existing file afterwards. In passive mode the same STOR gets the 450 as its first reply.
    EXPECT_EQ(c.Command("STOR scan.tif"), "150 Opening BINARY mode data connection for file transfer.");
    const auto data = peer.Accept();
    EXPECT_EQ(c.Reply(), "450 can't access file.");
    // The server closes the connection without sending anything, and the session stays usable.
    EXPECT_EQ(ReadAll(data.Get()), "");
    EXPECT_EQ(c.Command("NOOP"), "200 OK");
    EXPECT_EQ(ReadFile(home_ + "/scan.tif"), "12345");
}

TEST_F(DialogueTest, ListsThePathItIsGiven) {
    mkdir((home_ + "/sub").c_str(), 0700);
    WriteFile(home_ + "/sub/inner.tif", "inner");
    RawClient c = LoggedIn();
    // Returns the listing, or the reply itself if LIST was refused, so the same helper checks
    // both. Each call sends its own PASV, as a transfer uses up the data connection.
    const auto list = [&](const std::string& argument) {
        auto data = c.OpenPassive(c.Command("PASV"));
        const std::string opened = c.Command("LIST " + argument);
        if (opened != "150 Connection accepted")
            return opened;
        // Reads until the server closes the data connection, which marks the end of the listing;
        // the closing reply is read after that.
        const std::string listing = ReadAll(data.Get());
        EXPECT_EQ(c.Reply(), "226 Transfer complete") << argument;
        return listing;
    };
    for (const char* folder : {"sub", "/sub", "sub/"}) {
        const std::string listing = list(folder);
        // The space before the name and the line end after it pin it as the whole last field, so a
        // longer name that merely contains it does not match.
        EXPECT_NE(listing.find(" inner.tif\r\n"), std::string::npos) << folder << ": " << listing;
        EXPECT_EQ(listing.find("scan.tif"), std::string::npos) << folder << ": " << listing;
    }
    const std::string file = list("scan.tif");
    EXPECT_NE(file.find(" scan.tif\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("sub"), std::string::npos) << file;
    EXPECT_EQ(list("../outside"), "550 Permission denied.");
    EXPECT_EQ(list("link-out"), "550 Permission denied.");
    // Options in the style of ls are not interpreted; "-la" is looked up as a path.
    EXPECT_EQ(list("-la"), "550 Directory not found.");
    // The argument is the path, not a name inside the current directory.
    EXPECT_EQ(c.Command("CWD sub"), "250 CWD command successful. \"/sub\" is current directory.");
    // There is no /sub/sub, yet "sub" still lists /sub while that is the current directory. A file
    // inside the current directory is found by its bare name as well.
    EXPECT_NE(list("sub").find(" inner.tif\r\n"), std::string::npos);
    EXPECT_NE(list("inner.tif").find(" inner.tif\r\n"), std::string::npos);
}

TEST_F(DialogueTest, DeleteWithoutALocalFolderOfTheCurrentDirectoryFindsNoFile) {
    mkdir((home_ + "/Scans").c_str(), 0700);
    RawClient c = LoggedIn();
    EXPECT_EQ(c.Command("CWD Scans"), "250 CWD command successful. \"/Scans\" is current directory.");
    // The folder is removed behind the server's back while the session is still in it. DELE then
    // finds nothing, even for an absolute path to a file that does exist.
    rmdir((home_ + "/Scans").c_str());
    EXPECT_EQ(c.Command("DELE /scan.tif"), "550 File not found.");
    EXPECT_EQ(ReadFile(home_ + "/scan.tif"), "12345");
}

TEST_F(DialogueTest, AnOverlongLineIsRefusedOnceAndItsRestDropped) {
    RawClient c = LoggedIn();
    // The "PWD" is part of the same long line. If the server cut the line and went on reading, PWD
    // would run and the next reply would be a 257 instead of the 200 for NOOP.
    c.Send(std::string(8192, 'A') + "PWD\r\n");
    EXPECT_EQ(c.Reply(), "500 Syntax error, command unrecognized.");
    EXPECT_EQ(c.Command("NOOP"), "200 OK") << "the rest of the long line ran as a command";
    // Here the next command arrives in the same send. Dropping must stop at the line end, so this
    // PWD has to be answered.
    c.Send(std::string(5000, 'B') + "\r\nPWD\r\n");
    EXPECT_EQ(c.Reply(), "500 Syntax error, command unrecognized.");
    EXPECT_EQ(c.Reply(), "257 \"/\" is current directory.");
    // A line end split between two segments after a long line.
    c.Send(std::string(6000, 'C') + "\r");
    EXPECT_EQ(c.Reply(), "500 Syntax error, command unrecognized.");
    // This "\n" completes the line end of the refused line. It must neither count as an empty
    // command with a reply of its own nor cause the NOOP after it to be dropped.
    c.Send("\nNOOP\r\n");
    EXPECT_EQ(c.Reply(), "200 OK");
}

TEST_F(DialogueTest, NeverOverwritesAnExistingFile) {
    RawClient c = LoggedIn();
    c.Command("PASV");
    EXPECT_EQ(c.Command("STOR scan.tif"), "450 can't access file.");
    // Unlike a STOR refused for its path, one refused with 450 uses up the PASV, so a new one is
    // needed before the next try.
    EXPECT_EQ(c.Command("STOR noextension"), "503 Bad sequence of commands.") << "the failed STOR ended PASV";
    c.Command("PASV");
    // A name without an extension is refused with the same 450, although no such file exists.
    EXPECT_EQ(c.Command("STOR noextension"), "450 can't access file.");
    EXPECT_EQ(ReadFile(home_ + "/scan.tif"), "12345");
    EXPECT_FALSE(Exists(home_ + "/noextension"));
}

TEST_F(DialogueTest, HandsOffUploadsOfADroppedSession) {
    {
        RawClient c = LoggedIn();
        c.Command(std::string("CWD ") + kInstruction);
        auto data = c.OpenPassive(c.Command("PASV"));
        EXPECT_EQ(c.Command("STOR page.tif"), "150 Connection accepted");
        ASSERT_EQ(write(data.Get(), "tiff", 4), 4);
        // Closing the data connection is what ends an upload. The 226 is then read before the
        // session drops, because an upload whose final reply the client never read is reported as
        // cut off and not as received.
        data.Reset();
        EXPECT_EQ(c.Reply(), "226 Transfer complete");
        // Deleting an upload in the same session also takes it out of the hand-off, both from the
        // session's list and from the command's files.
        EXPECT_EQ(c.Command("DELE page.tif"), "250 File \"page.tif\" was deleted successfully.");
        data = c.OpenPassive(c.Command("PASV"));
        c.Command("STOR kept.tif");
        ASSERT_EQ(write(data.Get(), "tiff", 4), 4);
        data.Reset();
        EXPECT_EQ(c.Reply(), "226 Transfer complete");
    } // the client drops the connection without QUIT
    auto ends = HandOffs(1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].cause, tessaly::ftp::SessionEndCause::Dropped);
    EXPECT_EQ(ends[0].uploads, std::vector<std::string>{home_ + "/kept.tif"});
    ASSERT_TRUE(ends[0].command);
    EXPECT_EQ(ends[0].command->Files(), std::vector<std::string>{home_ + "/kept.tif"});
}

TEST_F(DialogueTest, AcceptsThePassiveConnectionOnlyFromTheClient) {
    RawClient c = LoggedIn();
    const std::string pasv = c.Command("PASV");
    auto stranger = c.OpenPassive(pasv, "127.0.0.2");
    EXPECT_EQ(ReadAll(stranger.Get()), "") << "the stranger's connection is closed";
    // The stranger did not use up the passive port: the client can still connect to it with the
    // same PASV reply.
    auto data = c.OpenPassive(pasv);
    EXPECT_EQ(c.Command("LIST"), "150 Connection accepted");
    EXPECT_NE(ReadAll(data.Get()).find(" scan.tif\r\n"), std::string::npos);
    EXPECT_EQ(c.Reply(), "226 Transfer complete");
}

TEST_F(DialogueTest, ClosesAfterRepeatedFailedLogins) {
    // Both users are registered alike, yet an arbitrary password is accepted only for "anonymous".
    server_->Users().AddUser({"nopass", "", {}});
    server_->Users().AddUser({"anonymous", "", {}});
    RawClient c(Port());
    c.Reply();
    // Failures are counted per connection and not per user: one for "nopass" and two for "scanner"
    // make three. The third still gets its 530 before the server closes.
    c.Command("USER nopass");
    EXPECT_EQ(c.Command("PASS anything"), "530 Not logged in, user or password incorrect!");
    c.Command("USER scanner");
    EXPECT_EQ(c.Command("PASS wrong"), "530 Not logged in, user or password incorrect!");
    c.Command("USER scanner");
    EXPECT_EQ(c.Command("PASS wrong"), "530 Not logged in, user or password incorrect!");
    EXPECT_TRUE(c.ClosedByServer());

    // A new connection is served again after the closed one.
    RawClient anon(Port());
    anon.Reply();
    anon.Command("USER anonymous");
    EXPECT_EQ(anon.Command("PASS guest@"), "230 User successfully logged in.");
}

TEST_F(DialogueTest, LogsCommandsWithoutSecretsOrRawControlCharacters) {
    {
        RawClient c = LoggedIn();
        // If the decoded line break were logged as it is, "forged line" would start a log line of
        // its own and look like an entry of the server.
        c.Command("CWD a%0D%0Aforged line");
        // %FC decodes to a single byte outside ASCII, which the log has to show as \xfc.
        c.Command("CWD scan%FC");
        c.Command("QUIT");
    }
    // The session's last line is written before its thread ends.
    for (int i = 0; i < 200 && server_->GetClientCount() != 0; ++i)
        usleep(20000);
    const std::string text = ReadFile(log_->CurrentPath());
    // The command's name and its argument are logged on separate lines. For PASS the name appears,
    // but the password appears nowhere in the log.
    EXPECT_NE(text.find(" [USER] Command\n"), std::string::npos);
    EXPECT_NE(text.find("   <scanner>\n"), std::string::npos);
    EXPECT_NE(text.find(" [PASS] Command\n"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("<a\\x0d\\x0aforged line>"), std::string::npos);
    EXPECT_EQ(text.find("\nforged line"), std::string::npos);
    EXPECT_NE(text.find("<scan\\xfc>"), std::string::npos);
    EXPECT_EQ(text.find("\xfc"), std::string::npos);
    EXPECT_NE(text.find("      Send Response 230 User successfully logged in.\n"), std::string::npos);
    EXPECT_NE(text.find("FTP Server started listening on port "), std::string::npos);
}

TEST_F(DialogueTest, RepeatsAnArgumentWithALineBreakWithinItsReplyLine) {
    RawClient c = LoggedIn();
    // A raw line break in a reply would let "230 forged" pass for a separate reply. Control
    // characters therefore go back percent-encoded, in capitals: "%0d" returns as "%0D". The final
    // NOOP would get the wrong answer if an extra reply line were waiting.
    Expect(c, {
                  {"TYPE a%0D%0A230 forged", "200 Type set to a%0D%0A230 forged"},
                  {"AUTH TLS%0A", "503 Bad command. TLS%0A not supported."},
                  {"CWD b%0dc", "550 CWD command failed. \"b%0Dc\": Permission denied."},
                  {"NOOP", "200 OK"},
              });
}

TEST_F(DialogueTest, StartsALegacyJobInAnExistingFolderOnlyWhenBackwardCompatible) {
    mkdir((home_ + "/Scans").c_str(), 0700);
    RawClient c = LoggedIn();
    EXPECT_EQ(c.Command("CWD Scans"), "250 CWD command successful. \"/Scans\" is current directory.");
    // The switch takes effect in a session that is already open. The directory still changes; only
    // the reply says that no processing will follow.
    server_->SetBackwardCompatible(false);
    EXPECT_EQ(c.Command("CWD /Scans"),
              "250 CWD command successful. \"/Scans\" is current directory (but cannot do "
              "processing: service is not backward compatible).");
    server_->SetBackwardCompatible(true);
    // Nothing is written, so this is an empty file, and it still counts as a complete upload. It
    // goes to /Scans and so does not collide with the scan.tif in the home folder.
    auto data = c.OpenPassive(c.Command("PASV"));
    c.Command("STOR scan.tif");
    data.Reset();
    EXPECT_EQ(c.Reply(), "226 Transfer complete");
    c.Command("QUIT");
    auto ends = HandOffs(1);
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_TRUE(ends[0].command);
    EXPECT_EQ(ends[0].command->GetKind(), tessaly::ftp::CCommandObj::Kind::Legacy);
    // The instruction is the argument of the first CWD, "Scans" without a slash, so the later
    // "/Scans" did not replace it.
    EXPECT_EQ(ends[0].command->GetInstruction(), "Scans");
    EXPECT_EQ(ends[0].command->Files(), std::vector<std::string>{home_ + "/Scans/scan.tif"});
}

TEST(HostAddress, IsDottedIPv4OrEmpty) {
    const std::string ip = tessaly::ftp::CQuarrine::GetHostIP();
    // An empty result is allowed, as a machine may have no address to report. Otherwise only the
    // three dots are checked, not the range of the numbers.
    EXPECT_TRUE(ip.empty() || std::count(ip.begin(), ip.end(), '.') == 3) << ip;
}
