// An FTP engine on loopback for end-to-end tests, with a home folder, a test certificate and a raw client.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/event_sink.h"
#include "ftp/fd.h"
#include "ftp/ftp_logger.h"
#include "ftp/server.h"

namespace ftptest {

std::string TempFolder(const char* prefix);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);

// A control connection driven line by line.
class RawClient {
public:
    explicit RawClient(int port, const std::string& source = "127.0.0.1");
    // The next reply line, without its line end; empty when the server closed the connection.
    std::string Reply();
    std::string Command(const std::string& line);
    void Send(const std::string& bytes);
    // True when the server has closed the connection (after any pending replies were read).
    bool ClosedByServer();
    // Opens the data connection of a PASV reply.
    tessaly::ftp::Fd OpenPassive(const std::string& reply227, const std::string& source = "127.0.0.1");

private:
    tessaly::ftp::Fd fd_;
    std::string buffer_;
};

tessaly::ftp::Fd ConnectFrom(const std::string& source, int port);

// A sink that does nothing; tests override the events they watch.
class QuietSink : public tessaly::ftp::IFTPServerEventSink {
public:
    void OnFTPStart() override {}
    void OnFTPStop() override {}
    void OnFTPUserConnected(int, const std::string&, const std::string&) override {}
    void OnFTPUserDisconnected(int, const std::string&) override {}
    void OnFTPBeginDataTransfer(const std::string&, int, bool, const std::string&) override {}
    void OnFTPDataTransferComplete(const std::string&, std::uint64_t) override {}
    void OnFTPError(const std::string&, HRESULT) override {}
};
// Reads a data connection until the server closes it.
std::string ReadAll(int fd);

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    // Settings of the engine before Start; tests may change them in their own SetUp.
    virtual void Configure(tessaly::ftp::ServerSettings&) {}
    void StartServer();
    // Waits (bounded) for n hand-offs.
    std::vector<tessaly::ftp::SessionEnd> HandOffs(size_t n);
    int Port() const { return server_->GetListeningPort(); }
    // A raw client past the greeting, logged in as the home folder's user.
    RawClient LoggedIn();

    static std::string certificate_, privateKey_;
    std::string root_, home_, outside_;
    tessaly::ftp::ServerSettings settings_;
    std::unique_ptr<tessaly::ftp::CFTPLogger> log_;
    std::unique_ptr<tessaly::ftp::CQuarrine> server_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<tessaly::ftp::SessionEnd> handOffs_;
};

inline const char* kInstruction = "uri:scan/qvr@@f=7@h=PC01";

} // namespace ftptest
