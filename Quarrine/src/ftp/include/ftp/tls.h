// Server-side TLS over OpenSSL for the control and data connections. Sockets stay non-blocking: every call
// makes one step and says what it waits for, so the caller's wait (bounded by the idle time-out) never spins.
#pragma once

#include <memory>
#include <string>

#include "ftp/settings.h"

using SSL_CTX = struct ssl_ctx_st;
using SSL = struct ssl_st;

namespace tessaly::ftp {

// The effective cipher list: the configured list may only narrow the built-in one. Throws
// std::runtime_error when nothing is left.
std::string EffectiveCipherList(const ServerSettings& settings);

class TlsContext {
public:
    // Loads certificate and key; throws std::runtime_error with the reason when they cannot be used.
    explicit TlsContext(const ServerSettings& settings);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    SSL_CTX* Get() const { return ctx_; }

private:
    SSL_CTX* ctx_ = nullptr;
};

enum class TlsIo { Done, WantRead, WantWrite, Closed, Failed };

class TlsSession {
public:
    // A data connection sends no session tickets: a client that only uploads never reads them, and its close
    // would then reset the connection before the server has read the last bytes.
    enum class Channel { Control, Data };
    TlsSession(std::shared_ptr<TlsContext> context, int fd, Channel channel);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    TlsIo Handshake();
    bool HandshakeDone() const { return handshakeDone_; }
    TlsIo Read(char* buffer, size_t size, size_t& got);
    TlsIo Write(const char* data, size_t size, size_t& written);
    bool HasPending() const;
    // Sends close_notify once; does not wait for the peer's.
    void Shutdown();

    // The highest version the client offered ("TLS 1.1"), known once its hello arrived.
    const std::string& OfferedVersion() const { return offered_; }
    const std::string& LastError() const { return error_; }
    std::string Version() const;
    std::string Cipher() const;

    // OpenSSL's client-hello callback: records the offered version.
    static int OnClientHello(SSL* ssl, int* alert, void* arg);

private:
    TlsIo Fail(int result);

    std::shared_ptr<TlsContext> context_;
    SSL* ssl_ = nullptr;
    bool handshakeDone_ = false;
    bool shutDown_ = false;
    std::string offered_;
    std::string error_;
};

} // namespace tessaly::ftp
