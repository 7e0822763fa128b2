/*
 * Sets up server-side TLS on OpenSSL and runs it for single connections. TlsContext loads the
 * certificate, key, lowest version and ciphers once, and throws if any of them is unusable;
 * TlsSession objects share it through a shared_ptr. A session first repeats Handshake until it is
 * Done, then uses Read and Write, and ends with Shutdown. These I/O calls clear OpenSSL's error
 * queue before they start and send failures through Fail, which tells "wait and retry" from a
 * close or a real error.
 */
#include "ftp/tls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tessaly::ftp {
namespace {

bool IsLegacyFloor(TlsFloor f) {
    return f == TlsFloor::Tls10 || f == TlsFloor::Tls11;
}

// The return after the switch covers values outside the enum and falls back to TLS 1.2.
int MinVersion(TlsFloor f) {
    switch (f) {
    case TlsFloor::Tls10:
        return TLS1_VERSION;
    case TlsFloor::Tls11:
        return TLS1_1_VERSION;
    case TlsFloor::Tls12:
        return TLS1_2_VERSION;
    case TlsFloor::Tls13:
        return TLS1_3_VERSION;
    }
    return TLS1_2_VERSION;
}

// Empties the calling thread's error queue, oldest entry first, and joins the texts with "; ". A
// second call therefore returns an empty string unless new errors have arisen.
std::string ErrorText() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty())
            text += "; ";
        text += buf;
    }
    return text;
}

// Lets OpenSSL expand a cipher list expression in a throwaway context and returns the resulting
// names in order of preference. A list that OpenSSL rejects gives an empty result. The security
// level follows the same legacy rule as TlsContext.
std::vector<std::string> CipherNames(const std::string& list, bool legacy) {
    std::vector<std::string> names;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr)
        return names;
    if (legacy)
        SSL_CTX_set_security_level(ctx, 0);
    if (SSL_CTX_set_cipher_list(ctx, list.c_str()) == 1) {
        STACK_OF(SSL_CIPHER)* sk = SSL_CTX_get_ciphers(ctx);
        for (int i = 0; i < sk_SSL_CIPHER_num(sk); ++i) {
            const SSL_CIPHER* c = sk_SSL_CIPHER_value(sk, i);
            if (std::string_view(SSL_CIPHER_get_name(c)).substr(0, 4) !=
                "TLS_") // TLS 1.3 suites stay the library's
                names.emplace_back(SSL_CIPHER_get_name(c));
        }
    }
    // A rejected list leaves entries in the queue, which ErrorText would later blame on some other
    // call.
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return names;
}

// Takes the version number as sent on the wire, where TLS 1.2 is 0x0303.
std::string VersionName(unsigned v) {
    switch (v) {
    case 0x0300:
        return "SSL 3.0";
    case 0x0301:
        return "TLS 1.0";
    case 0x0302:
        return "TLS 1.1";
    case 0x0303:
        return "TLS 1.2";
    case 0x0304:
        return "TLS 1.3";
    default:
        return "version 0x" + std::to_string(v);
    }
}

} // namespace

// The configured list can narrow the built-in one but never add to it. With built-in A:B:C and
// configured C:X:A the result is C:A: the order comes from the configuration and X drops out. An
// empty setting means the built-in list.
std::string EffectiveCipherList(const ServerSettings& settings) {
    const bool legacy = IsLegacyFloor(settings.tlsFloor);
    if (settings.cipherList.empty())
        return kDefaultCipherList;
    const auto allowed = CipherNames(kDefaultCipherList, legacy);
    std::string list;
    for (const auto& name : CipherNames(settings.cipherList, legacy)) {
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
            continue;
        if (!list.empty())
            list += ':';
        list += name;
    }
    // An empty result is an error, so a mistyped list does not quietly bring back the built-in
    // ciphers.
    if (list.empty())
        throw std::runtime_error("the configured cipher list leaves no acceptable cipher");
    return list;
}

TlsContext::TlsContext(const ServerSettings& settings) {
    if (settings.certificateFile.empty() || settings.privateKeyFile.empty())
        throw std::runtime_error("no certificate or private key configured");
    // Runs before the context exists, so an exception from here has nothing to free.
    const std::string ciphers = EffectiveCipherList(settings);
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr)
        throw std::runtime_error("SSL_CTX_new() failed: " + ErrorText());
    SSL_CTX_set_min_proto_version(ctx_, MinVersion(settings.tlsFloor));
    if (IsLegacyFloor(settings.tlsFloor))
        SSL_CTX_set_security_level(ctx_, 0); // old copiers sign with SHA-1; allowed only by that setting
    // Server preference makes the order of the cipher list count. Ignoring an unexpected EOF makes
    // a peer that drops the connection without close_notify look like a normal close, which Fail
    // reports as Closed.
    SSL_CTX_set_options(ctx_, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF |
                                  SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Write may send only part of the data, and a retry after WantWrite may pass the same bytes
    // from another address.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    std::string reason;
    if (SSL_CTX_use_certificate_chain_file(ctx_, settings.certificateFile.c_str()) != 1)
        reason = "SSL_CTX_use_certificate_file() failed";
    else if (SSL_CTX_use_PrivateKey_file(ctx_, settings.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        reason = "SSL_CTX_use_PrivateKey_file() failed";
    else if (SSL_CTX_check_private_key(ctx_) != 1)
        reason = "SSL_CTX_check_private_key() failed: private key does not match the certificate public key";
    else if (SSL_CTX_set_cipher_list(ctx_, ciphers.c_str()) != 1)
        reason = "SSL_CTX_set_cipher_list() failed";
    if (!reason.empty()) {
        reason += ": " + ErrorText();
        // The destructor does not run when a constructor throws, so the context is freed by hand.
        SSL_CTX_free(ctx_);
        throw std::runtime_error(reason);
    }
    SSL_CTX_set_client_hello_cb(ctx_, &TlsSession::OnClientHello, nullptr);
}

TlsContext::~TlsContext() {
    SSL_CTX_free(ctx_);
}

// Holding the shared_ptr keeps the context alive as long as the session. SSL_set_fd does not take
// ownership: the descriptor remains the caller's to close.
TlsSession::TlsSession(std::shared_ptr<TlsContext> context, int fd, Channel channel)
    : context_(std::move(context)) {
    ssl_ = SSL_new(context_->Get());
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1)
        throw std::runtime_error("SSL_new() failed: " + ErrorText());
    // Under TLS 1.3 the server sends session tickets after the handshake; a data connection sends
    // none.
    if (channel == Channel::Data)
        SSL_set_num_tickets(ssl_, 0);
    // OnClientHello finds the session through this pointer, so the object must stay at the same
    // address.
    SSL_set_app_data(ssl_, this);
}

TlsSession::~TlsSession() {
    SSL_free(ssl_);
}

// Records the highest version the client offers, so that it is known even if the handshake then
// fails. It only observes and never refuses a client.
int TlsSession::OnClientHello(SSL* ssl, int*, void*) {
    auto* self = static_cast<TlsSession*>(SSL_get_app_data(ssl));
    if (self == nullptr)
        return SSL_CLIENT_HELLO_SUCCESS;
    // A TLS 1.3 client puts 1.2 in this older field and lists its real versions in the extension
    // read below.
    unsigned best = SSL_client_hello_get0_legacy_version(ssl);
    const unsigned char* ext = nullptr;
    size_t len = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &ext, &len) == 1 && len >= 1) {
        size_t listLen = ext[0];
        // The first byte is the length of the list in bytes, followed by two-byte versions. Both
        // tests are needed, as the client chooses that length: with len 5 and listLen 4, i takes 1
        // and 3, and two versions are read.
        for (size_t i = 1; i + 1 < len && i + 1 <= listLen; i += 2) {
            unsigned v = (static_cast<unsigned>(ext[i]) << 8) | ext[i + 1];
            // A value such as 0x3A3A masks to 0x0A0A; unless skipped, it would win as the highest
            // version.
            if ((v & 0x0F0F) != 0x0A0A && v > best) // skip GREASE values
                best = v;
        }
    }
    self->offered_ = VersionName(best);
    return SSL_CLIENT_HELLO_SUCCESS;
}

// Must directly follow the failed call on the same thread, since SSL_get_error looks at the
// result, the error queue and errno. WantRead and WantWrite are no errors: the caller waits for
// that direction and repeats the call.
TlsIo TlsSession::Fail(int result) {
    const int code = SSL_get_error(ssl_, result);
    switch (code) {
    case SSL_ERROR_WANT_READ:
        return TlsIo::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return TlsIo::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return TlsIo::Closed;
    default:
        error_ = ErrorText();
        if (error_.empty())
            error_ = code == SSL_ERROR_SYSCALL ? std::string("system error: ") + std::strerror(errno)
                                               : "TLS error " + std::to_string(code);
        return TlsIo::Failed;
    }
}

TlsIo TlsSession::Handshake() {
    if (handshakeDone_)
        return TlsIo::Done;
    ERR_clear_error();
    int r = SSL_accept(ssl_);
    if (r == 1) {
        handshakeDone_ = true;
        return TlsIo::Done;
    }
    TlsIo io = Fail(r);
    // A close before the handshake is complete leaves no usable session, so it counts as a
    // failure.
    return io == TlsIo::Closed ? TlsIo::Failed : io;
}

// SSL_read takes an int, so size must not exceed INT_MAX; the same holds for Write. got is 0
// unless the result is Done.
TlsIo TlsSession::Read(char* buffer, size_t size, size_t& got) {
    got = 0;
    ERR_clear_error();
    int r = SSL_read(ssl_, buffer, static_cast<int>(size));
    if (r > 0) {
        got = static_cast<size_t>(r);
        return TlsIo::Done;
    }
    return Fail(r);
}

TlsIo TlsSession::Write(const char* data, size_t size, size_t& written) {
    written = 0;
    ERR_clear_error();
    int r = SSL_write(ssl_, data, static_cast<int>(size));
    if (r > 0) {
        written = static_cast<size_t>(r);
        return TlsIo::Done;
    }
    return Fail(r);
}

// Bytes already decrypted inside OpenSSL do not make the socket readable, so a caller that polls
// first could wait for data it already has.
bool TlsSession::HasPending() const {
    return SSL_pending(ssl_) > 0;
}

// Sends close_notify at most once and only after a finished handshake. It does not wait for the
// peer's answer.
void TlsSession::Shutdown() {
    if (shutDown_ || !handshakeDone_)
        return;
    shutDown_ = true;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

std::string TlsSession::Version() const {
    return SSL_get_version(ssl_);
}

std::string TlsSession::Cipher() const {
    const SSL_CIPHER* c = SSL_get_current_cipher(ssl_);
    // No cipher is set before one has been negotiated; the name is then empty.
    return c ? SSL_CIPHER_get_name(c) : "";
}

} // namespace tessaly::ftp
