// The certificate policy of HTTPS connections: a chain the system store trusts for the host, else a
// certificate whose SHA-256 fingerprint is the one pinned for the host. TLS 1.2 or later.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <curl/curl.h>
#include <openssl/types.h>

namespace tessaly::net::http::detail {

// What one request's handshakes saw. Filled during the handshake on the session's worker thread.
class TlsCheck {
public:
    void setHost(std::string host);
    // Installs the policy on the SSL_CTX of a new connection (the CURLOPT_SSL_CTX_FUNCTION hook).
    static CURLcode install(CURL* curl, void* sslContext, void* check);

    std::string fingerprint() const;
    // The error number of the last refused certificate, 0 when none was refused.
    std::uint32_t refusal() const;
    void clearRefusal();

private:
    static int verify(X509_STORE_CTX* store, void* check);

    mutable std::mutex mutex_;
    std::string host_;
    std::string fingerprint_;
    std::uint32_t refusal_ = 0;
};

} // namespace tessaly::net::http::detail
