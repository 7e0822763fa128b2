// Session commands after log-in: TYPE, PWD, PORT, PASV, ABOR, QUIT.
#include <charconv>
#include <vector>

#include "ftp/client_thread.h"
#include "ftp/control_connection.h"
#include "ftp/data_connection.h"
#include "ftp/reply.h"
#include "ftp/server.h"
#include "ftp/socket_util.h"

namespace tessaly::ftp {

void CConnectSocket::OnType(const std::string& argument) {
    SendResponse(reply::kTypeSet, {argument});
    // Only the exact argument "I" selects binary; "A", or a lower-case "i", switches it off.
    binary_ = argument == "I";
}

void CConnectSocket::OnPwd() {
    SendResponse(reply::kCurrentDirectory, {currentDirectory_});
}

// Expects six comma-separated numbers: four for the address, then the high and the low byte of the
// port. Nothing is stored until all of them are valid and the address matches.
void CConnectSocket::OnPort(const std::string& argument) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = argument.find(',', start);
        // For the last field the length is computed from npos and runs past the end; substr cuts
        // it to what is there.
        fields.push_back(argument.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The whole field must be a number from 0 to 255, so an empty field, "12a" and "256" all fail.
    auto number = [](const std::string& text, int& out) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        return ec == std::errc() && end == text.data() + text.size() && out >= 0 && out <= 255;
    };
    int parts[6] = {};
    bool valid = fields.size() >= 6;
    for (size_t i = 0; valid && i < 6; ++i)
        valid = number(fields[i], parts[i]);
    // Rebuilding the text from the numbers gives it one spelling: a field "007" becomes "7" before
    // the comparison.
    std::string address;
    for (size_t i = 0; valid && i < 4; ++i)
        address += (i ? "." : "") + std::to_string(parts[i]);
    // The data connection goes only to the client itself.
    if (!valid || address != thread_.ClientAddress()) {
        Log().Log("CConnectSocket::OnPort() - Refused data address %s\t[%d]", CFTPLogger::Escape(argument),
                  thread_.ThreadId());
        SendResponse(reply::kPortRefused);
        return;
    }
    dataAddress_ = thread_.ClientAddress();
    // The fields 19 and 137 give 19 * 256 + 137 = 5001.
    dataPort_ = parts[4] * 256 + parts[5];
    passive_ = false;
    SendResponse(reply::kPortOk);
}

void CConnectSocket::OnPasv() {
    DestroyDataConnection();
    // Must follow DestroyDataConnection, which sets passive_ back to false.
    passive_ = true;
    data_ = std::make_unique<CDataSocket>(*this, CDataSocket::Unknown);
    const std::string local = LocalAddress(socket_.Get());
    if (local.empty() || !data_->Listen(local)) {
        DestroyDataConnection();
        SendResponse(reply::kPassiveFailed);
        return;
    }
    std::string commas = local;
    for (auto& c : commas)
        if (c == '.')
            c = ',';
    const int port = data_->ListeningPort();
    // Port 50000 is sent as 195 and 80, since 195 * 256 + 80 = 50000.
    SendResponse(reply::kPassive, {commas, std::to_string(port / 256), std::to_string(port % 256)});
}

// A running transfer gets two replies, one for the transfer and one for the command; otherwise
// only the second is sent. The data connection is not destroyed here, that is posted to the
// thread.
void CConnectSocket::OnAbor() {
    if (data_) {
        if (data_->InProgress())
            SendResponse(reply::kAborTransfer);
        thread_.PostDestroyData();
    }
    SendResponse(reply::kAborOk);
}

void CConnectSocket::OnQuit() {
    DestroyDataConnection();
    SendResponse(reply::kGoodbye);
    Server().ForEachSink([&](IFTPServerEventSink& s) { s.OnFTPUserDisconnected(thread_.ThreadId(), user_); });
    // Read before the hand-off, which moves uploads_ out of the session.
    const bool uploaded = !uploads_.empty();
    // The session is handed over before the transfer's report: the scan-job notice that report makes comes
    // after the job's hand-off.
    HandOffSession(SessionEndCause::Quit);
    if (uploaded)
        Server().ForEachSink([&](IFTPServerEventSink& s) {
            s.OnFTPDataTransferComplete(lastTransferAddress_, lastTransferSize_);
        });
    // The server closes the connection after its goodbye.
    Close();
    thread_.PostQuit(SessionEndCause::Quit);
}

} // namespace tessaly::ftp
