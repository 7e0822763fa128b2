// CDataSocket: the data connection of one transfer (a listing or a file sent, or a file received), active
// (connecting out after PORT) or passive (listening after PASV), plain or inside TLS after PROT P.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ftp/confined_fs.h"
#include "ftp/fd.h"

namespace tessaly::ftp {

class CConnectSocket;
class TlsSession;

class CDataSocket {
public:
    enum TransferType { Unknown = -1, Listing = 0, SendFile = 1, ReceiveFile = 2 };

    CDataSocket(CConnectSocket& control, int transferType);
    ~CDataSocket();
    CDataSocket(const CDataSocket&) = delete;
    CDataSocket& operator=(const CDataSocket&) = delete;

    // Passive: listens on the address the client reached; false when no socket could be made.
    bool Listen(const std::string& localAddress);
    int ListeningPort() const;
    // Active: starts connecting; errnoOut as the system gives it.
    bool Connect(const std::string& address, int port, int& errnoOut);

    void SetData(const std::string& listing);
    bool PrepareSendFile(const LocalPath& path);
    bool PrepareReceiveFile(const LocalPath& path);
    // Active: the file is prepared when the connection is established; a refusal then answers 450.
    void ReceiveOnConnect(const LocalPath& path);
    // Passive: the transfer command arrived; starts when the client's connection is there.
    void SetTransferType(int transferType);

    int Handle() const { return fd_.Get(); }
    short PollEvents() const;
    void OnEvent(short revents);
    bool IsConnected() const { return established_; }
    bool InProgress() const;
    // QUIT while connected: finishes an upload whose last bytes have already arrived.
    void Drain();

private:
    void OnAccept();
    void OnConnect();
    void TryStart();
    void OnHandshake();
    void OnSend();
    void Receive();
    void ProcessReceivedData(const char* data, long n);
    void Fail(const char* reply);
    // An upload that ends before it is complete: its file goes and the session hears of it.
    void CutOffUpload();
    void CloseSocket();

    CConnectSocket& control_;
    Fd fd_;
    bool listening_ = false;
    bool connecting_ = false;
    bool established_ = false;
    bool accepted_ = false;
    bool started_ = false;
    bool protected_ = false;
    std::unique_ptr<TlsSession> tls_;
    short tlsWait_ = 0; // what the last TLS call waits for, 0 when nothing
    bool transferComplete_ = false;
    int transferType_;
    int mode_ = 0; // 0 idle, 1 listing, 2 sending a file, 3 receiving a file, 4 connection failed
    std::string data_;
    Fd sendFile_;
    std::string chunk_; // bytes read for sending and not yet sent
    std::uint64_t position_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t received_ = 0;
    UploadFile upload_;
    LocalPath receivedPath_;
    bool receiveOnConnect_ = false;
};

} // namespace tessaly::ftp
