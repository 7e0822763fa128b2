/*
 * Encrypts secrets for storage as text, with AES-256-GCM and a key kept in a file under
 * dataRoot(). protectSecret returns a marker followed by the Base64 of nonce, ciphertext and tag;
 * unprotectSecret takes that apart and verifies it. Both get the key from machineKey, which
 * creates it at first use. Failures are thrown as errors that carry an HRESULT.
 */
#include "os/data_protection.h"

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/error.h"
#include "os/folders.h"
#include "os/unique_fd.h"

#include <glib.h>

namespace tessaly::os {

namespace {

// Serves twice: as the prefix that isProtected looks for and as authenticated data in the
// encryption. Changing it makes every stored secret unreadable.
constexpr std::string_view kMarker = "tessaly-protected:1:";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

[[noreturn]] void invalidData(const std::string& what) {
    throw OsError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), what);
}

// Returns false just for a missing file, which tells machineKey to create one. Other problems
// throw, so a damaged or exposed key is not silently replaced, which would make the stored secrets
// unreadable.
bool readKey(const std::filesystem::path& path, Key& key) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT)
            return false;
        throwErrno(errno, "cannot open the protection key");
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throwErrno(errno, "cannot inspect the protection key");
    // Checked on the open descriptor, so it concerns the very file that is read below. Mode 0600
    // passes; 0640 leaves 040 after the mask and is refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw OsError(E_ACCESSDENIED, "the protection key " + path.string() + " is open to other users");
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 is the end of the file, which means fewer than 32 bytes.
        if (n <= 0)
            invalidData("the protection key " + path.string() + " is damaged");
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a new key to a private file and links it into place, so that concurrent first uses agree on one key.
void createKey(const std::filesystem::path& path) {
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw OsError(E_FAIL, "no random bytes for the protection key");
    std::string templ = path.string() + ".XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        throwErrno(errno, "cannot create the protection key");
    const bool written = ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         ::fsync(fd.get()) == 0;
    OPENSSL_cleanse(key.data(), key.size());
    // link fails with EEXIST if another process was first, and its key stays; a rename would
    // overwrite a key that may already be in use. The 0600 mode set by mkostemp is what readKey
    // demands.
    const int linked = written ? ::link(name.data(), path.c_str()) : -1;
    const int err = errno;
    ::unlink(name.data());
    if (!written || (linked != 0 && err != EEXIST))
        throwErrno(err, "cannot create the protection key");
}

// The mutex orders the threads of this process, the link in createKey the processes. The key is
// read back after its creation because another process's key may have won.
Key machineKey() {
    static std::mutex lock;
    std::lock_guard guard(lock);
    const auto path = dataRoot() / "protection.key";
    Key key{};
    if (!readKey(path, key)) {
        createKey(path);
        if (!readKey(path, key))
            throw OsError(E_FAIL, "the protection key vanished");
    }
    return key;
}

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

Cipher newCipher() {
    Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw OsError(E_OUTOFMEMORY, "no cipher context");
    return ctx;
}

const unsigned char* bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

// Looks at the prefix alone; whether the rest is intact shows in unprotectSecret.
bool isProtected(std::string_view stored) noexcept {
    return stored.starts_with(kMarker);
}

std::string protectSecret(std::string_view secret) {
    Key key = machineKey();
    // For "abc" this is 12 + 3 + 16 = 31 bytes, so 44 Base64 characters, or 64 with the marker.
    std::string blob(kNonceSize + secret.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    // A new nonce for each call: GCM loses its protection if one is used twice with the same key.
    // It also makes equal secrets give different texts.
    if (RAND_bytes(out, kNonceSize) != 1)
        throw OsError(E_FAIL, "no random bytes for a nonce");
    Cipher ctx = newCipher();
    int len = 0;
    // The update without an output buffer feeds in the marker as authenticated data, the next one
    // encrypts. The tag exists only after the final call, so it is fetched last.
    const bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(kMarker), static_cast<int>(kMarker.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &len, bytes(secret),
                          static_cast<int>(secret.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + kNonceSize + secret.size()) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok)
        throw OsError(E_FAIL, "cannot protect the secret");
    gchar* encoded = g_base64_encode(out, blob.size());
    std::string result = std::string(kMarker) + encoded;
    g_free(encoded);
    return result;
}

// Text without the marker is returned as it is, so values stored in plain form can still be read.
std::string unprotectSecret(std::string_view stored) {
    if (!isProtected(stored))
        return std::string(stored);
    const std::string encoded(stored.substr(kMarker.size()));
    gsize size = 0;
    // GLib's decoder skips characters outside the Base64 alphabet, so a successful decode does not
    // yet prove the text unchanged.
    guchar* decoded = g_base64_decode(encoded.c_str(), &size);
    std::string blob(reinterpret_cast<const char*>(decoded), size);
    g_free(decoded);
    // Only the one canonical spelling counts: no stray characters, no changed padding bits.
    gchar* canonical = g_base64_encode(reinterpret_cast<const guchar*>(blob.data()), blob.size());
    const bool exact = encoded == canonical;
    g_free(canonical);
    // An empty secret takes exactly 28 bytes, so anything shorter cannot hold a nonce and a tag.
    // The check also keeps the subtraction below from wrapping.
    if (!exact || blob.size() < kNonceSize + kTagSize)
        invalidData("the protected secret is damaged");
    const std::size_t length = blob.size() - kNonceSize - kTagSize;
    auto* in = reinterpret_cast<unsigned char*>(blob.data());
    std::string secret(length, '\0');
    auto* out = reinterpret_cast<unsigned char*>(secret.data());
    Key key = machineKey();
    Cipher ctx = newCipher();
    int len = 0;
    // The marker must be fed in as in protectSecret, and the tag set before the final call, which
    // does the verification.
    const bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), in) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(kMarker), static_cast<int>(kMarker.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, in + kNonceSize, static_cast<int>(length)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, in + kNonceSize + length) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) {
        // The update has already written plaintext by the time the tag is found wrong, so that
        // unverified text is wiped.
        OPENSSL_cleanse(secret.data(), secret.size());
        invalidData("the protected secret was changed or belongs to another installation");
    }
    return secret;
}

} // namespace tessaly::os
