/*
 * Decides whether the certificate of an HTTPS handshake is accepted. install prepares each new
 * SSL_CTX with the shared system store and routes verification to verify, which checks chain and
 * host through OpenSSL and, if that fails, compares the leaf's fingerprint with the pins. The host
 * must be set before the handshake. The fingerprint and the refusal code stay in the TlsCheck
 * under its mutex, for other threads to read afterwards.
 */
#include "tls_policy.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "net/certificate_pins.h"
#include "net/http_errors.h"

namespace tessaly::net::http::detail {

namespace {

// Writes upper-case hex pairs joined by colons, so bytes 0x0A 0xFF give "0A:FF" and a full digest
// has 95 characters. The pins are compared with this text. An empty result means the digest
// failed.
std::string sha256Fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            out.push_back(':');
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

bool isAddressLiteral(const std::string& host) {
    // Sized for IPv6, 16 bytes, which also holds the 4 bytes of an IPv4 address.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::uint32_t refusalFor(int verifyError) {
    switch (verifyError) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return error::SecureCertDateInvalid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return error::SecureCertCnInvalid;
    case X509_V_ERR_CERT_REVOKED:
        return error::SecureCertRevoked;
    default:
        return error::SecureInvalidCa;
    }
}

// The system store, read once for the process: reading it costs more than a handshake. Connections share it
// (SSL_CTX_set1_cert_store takes a reference); it holds no per-host state, which each verification sets on
// its own X509_STORE_CTX.
X509_STORE* systemStore() {
    // A failed load is remembered as null for the life of the process, and install then refuses
    // every connection.
    static X509_STORE* const store = [] {
        X509_STORE* loaded = X509_STORE_new();
        if (loaded != nullptr && X509_STORE_set_default_paths(loaded) != 1) {
            X509_STORE_free(loaded);
            loaded = nullptr;
        }
        return loaded;
    }();
    return store;
}

} // namespace

void TlsCheck::setHost(std::string host) {
    std::lock_guard lock(mutex_);
    host_ = std::move(host);
}

std::string TlsCheck::fingerprint() const {
    std::lock_guard lock(mutex_);
    return fingerprint_;
}

std::uint32_t TlsCheck::refusal() const {
    std::lock_guard lock(mutex_);
    return refusal_;
}

void TlsCheck::clearRefusal() {
    std::lock_guard lock(mutex_);
    refusal_ = 0;
}

// Any result other than CURLE_OK makes libcurl give up the connection. The check pointer is kept
// in the SSL_CTX, so the TlsCheck must outlive the connection's handshakes.
CURLcode TlsCheck::install(CURL*, void* sslContext, void* check) {
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    X509_STORE* store = systemStore();
    if (store == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
        return CURLE_SSL_CERTPROBLEM;
    SSL_CTX_set1_cert_store(ctx, store);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    // With SSL_VERIFY_PEER a 0 from verify ends the handshake; without it a client would carry on.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &TlsCheck::verify, check);
    return CURLE_OK;
}

int TlsCheck::verify(X509_STORE_CTX* store, void* arg) {
    auto* self = static_cast<TlsCheck*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf == nullptr)
        return 0;
    std::string host;
    {
        std::lock_guard lock(self->mutex_);
        host = self->host_;
        // Recorded before the verdict, so the fingerprint of a refused certificate can be read as
        // well.
        self->fingerprint_ = sha256Fingerprint(leaf);
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
    // OpenSSL matches addresses against a certificate's IP entries and names against its DNS
    // entries, so each kind of host has its own setter. It must be set before X509_verify_cert,
    // which makes the comparison.
    if (isAddressLiteral(host))
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    else
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (X509_verify_cert(store) == 1)
        return 1;
    const int verifyError = X509_STORE_CTX_get_error(store);
    std::lock_guard lock(self->mutex_);
    // A pin overrides whatever error the chain check found, expiry and host mismatch included. The
    // test for an empty fingerprint keeps a failed digest from counting as a match.
    if (!self->fingerprint_.empty() && CertificatePins::instance().matches(host, self->fingerprint_)) {
        // The stored error becomes the connection's verify result, which would otherwise still
        // report a failure after the handshake was accepted.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    // Stays set until clearRefusal; a later accepted handshake does not reset it.
    self->refusal_ = refusalFor(verifyError);
    return 0;
}

} // namespace tessaly::net::http::detail
