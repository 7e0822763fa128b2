/*
 * Supplies the peers that network tests talk to: certificates made with the openssl tool or
 * library, a Python HTTP server and an snmpd, the servers running as subprocesses. Files go into a
 * folder the caller names. The server constructors return only once the peer has shown that it is
 * up, the HTTP peer by its port file and snmpd by answering a query. A certificate from authority
 * is handed to issued or expired, which sign with its key.
 */
#include "testsupport/peers.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace tessaly::net::testing {

// Polls every 10 ms and throws once the timeout has passed. Existence is the only signal checked,
// so the content is returned as it stands at that moment.
std::string waitForFile(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("peer did not start: no " + file.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string run(const std::vector<std::string>& argv) {
    auto result = tessaly::testing::runProcess(argv);
    if (result.exitCode != 0)
        throw std::runtime_error(argv.front() + " failed: " + result.err);
    return result.out;
}

namespace {

std::string fingerprintOf(const std::filesystem::path& cert) {
    // "sha256 Fingerprint=AB:CD:..."
    const std::string out =
        run({"openssl", "x509", "-in", cert.string(), "-noout", "-fingerprint", "-sha256"});
    // For "sha256 Fingerprint=AB:CD" and a newline, eq is 18 and the newline is at 24, so the
    // result starts at 19 and has 24 - 18 - 1 = 5 characters: "AB:CD".
    const auto eq = out.find('=');
    return out.substr(eq + 1, out.find_first_of("\r\n", eq) - eq - 1);
}

// Arguments that make openssl req create a fresh P-256 key. -nodes leaves the key file
// unencrypted, so it can be loaded without asking for a passphrase.
std::vector<std::string> newKey(const std::filesystem::path& key) {
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string()};
}

// A certificate signed with its own new key, for CN=commonName with the given extensions.
Certificate signedByItself(const std::filesystem::path& folder, const std::string& name,
                           const std::string& commonName, std::initializer_list<std::string> extensions) {
    // The fingerprint starts empty because it can only be read after openssl has written the
    // certificate.
    Certificate c{folder / (name + ".crt"), folder / (name + ".key"), {}};
    std::vector<std::string> argv{"openssl", "req", "-x509"};
    const auto key = newKey(c.key);
    argv.insert(argv.end(), key.begin(), key.end());
    argv.insert(argv.end(), {"-out", c.cert.string(), "-days", "2", "-subj", "/CN=" + commonName});
    for (const std::string& extension : extensions) {
        argv.push_back("-addext");
        argv.push_back(extension);
    }
    run(argv);
    c.fingerprint = fingerprintOf(c.cert);
    return c;
}

} // namespace

Certificate selfSigned(const std::filesystem::path& folder, const std::string& name,
                       const std::string& dnsName) {
    // The loopback address is listed beside the name, so a client matches the certificate whether
    // it connects by dnsName or by 127.0.0.1.
    return signedByItself(folder, name, dnsName, {"subjectAltName=DNS:" + dnsName + ",IP:127.0.0.1"});
}

Certificate authority(const std::filesystem::path& folder, const std::string& name) {
    // Verifiers accept an issuer only when it is marked as a CA and its key usage, if present,
    // allows keyCertSign; without these, chains to certificates from issued would be rejected.
    return signedByItself(folder, name, name,
                          {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"});
}

// Works in two steps: openssl writes a new key and a request, then the authority's key signs a
// certificate for that request. The .csr and .ext files stay in the folder.
Certificate issued(const std::filesystem::path& folder, const Certificate& ca, const std::string& name,
                   const std::string& dnsName) {
    Certificate c{folder / (name + ".crt"), folder / (name + ".key"), {}};
    const auto csr = folder / (name + ".csr");
    std::vector<std::string> argv{"openssl", "req", "-new"};
    for (auto& a : newKey(c.key))
        argv.push_back(a);
    for (const std::string& a : {std::string("-out"), csr.string(), std::string("-subj"), "/CN=" + dnsName})
        argv.push_back(a);
    run(argv);
    const auto ext = folder / (name + ".ext");
    // openssl x509 -req takes the extensions from this file, not from the request. The temporary
    // stream closes at the end of the statement, so the text is on disk before openssl reads it.
    std::ofstream(ext) << "subjectAltName=DNS:" << dnsName << ",IP:127.0.0.1\n";
    run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.cert.string(), "-CAkey", ca.key.string(),
         "-CAcreateserial", "-out", c.cert.string(), "-days", "2", "-extfile", ext.string()});
    c.fingerprint = fingerprintOf(c.cert);
    return c;
}

namespace {

// One deleter for all the C handles used here: the pointer type selects the matching free
// function, and unique_ptr does not call it for null.
struct Closer {
    void operator()(FILE* f) const { fclose(f); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* c) const { X509_free(c); }
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
template <class T>
using Owned = std::unique_ptr<T, Closer>;

Owned<FILE> openFile(const std::filesystem::path& path, const char* mode) {
    Owned<FILE> file(fopen(path.c_str(), mode));
    if (!file)
        throw std::runtime_error("cannot open " + path.string());
    return file;
}

} // namespace

// Uses the OpenSSL library directly so that both validity dates can lie in the past; the -days
// option used for the other certificates counts forward from now.
Certificate expired(const std::filesystem::path& folder, const Certificate& ca, const std::string& name,
                    const std::string& dnsName) {
    Certificate c{folder / (name + ".crt"), folder / (name + ".key"), {}};
    // The opened file is a temporary, so it closes as soon as this statement has read the key.
    Owned<EVP_PKEY> caKey(PEM_read_PrivateKey(openFile(ca.key, "r").get(), nullptr, nullptr, nullptr));
    Owned<X509> caCert(PEM_read_X509(openFile(ca.cert, "r").get(), nullptr, nullptr, nullptr));
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    Owned<X509> cert(X509_new());
    if (!caKey || !caCert || !key || !cert)
        throw std::runtime_error("cannot make an expired certificate");
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4242);
    // Offsets are in seconds from now: valid from two days ago (-172800) until one day ago
    // (-86400). The range is in proper order, and only its end makes the certificate unacceptable.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -2 * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), -86400);
    // The certificate takes its own reference to the key, so key still owns its handle and can be
    // written out below.
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(dnsName.c_str()), -1, -1, 0);
    // The issuer name must equal the authority's subject, since verifiers use it to find the
    // signing certificate.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
    const std::string san = "DNS:" + dnsName + ",IP:127.0.0.1";
    Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str()));
    // The order matters: the signature covers the extension, so that is added first, and only a
    // signed certificate is written. Both output files are temporaries of this condition, closed
    // before fingerprintOf has openssl read the certificate.
    if (!extension || X509_add_ext(cert.get(), extension.get(), -1) != 1 ||
        X509_sign(cert.get(), caKey.get(), EVP_sha256()) == 0 ||
        PEM_write_X509(openFile(c.cert, "w").get(), cert.get()) != 1 ||
        PEM_write_PrivateKey(openFile(c.key, "w").get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1)
        throw std::runtime_error("cannot write an expired certificate");
    c.fingerprint = fingerprintOf(c.cert);
    return c;
}

// Starts the Python server and blocks until it reports its port. With a null certificate, --cert
// and --key are left out; the caller's options come last on the command line.
HttpPeer::HttpPeer(const std::filesystem::path& folder, const std::string& name,
                   const Certificate* certificate, const std::vector<std::string>& options)
    : seen_(folder / (name + ".seen")) {
    const auto portFile = folder / (name + ".port");
    std::filesystem::remove(portFile); // a stale port from an earlier peer of that name
    std::vector<std::string> argv{TESSALY_PYTHON,    TESSALY_HTTP_PEER, "--port-file",
                                  portFile.string(), "--seen-file",     seen_.string()};
    if (certificate != nullptr)
        for (const std::string& a : {std::string("--cert"), certificate->cert.string(), std::string("--key"),
                                     certificate->key.string()})
            argv.push_back(a);
    argv.insert(argv.end(), options.begin(), options.end());
    process_ = std::make_unique<tessaly::testing::Subprocess>(argv);
    // If the wait or the conversion throws, process_ is already set, and its destruction kills the
    // peer.
    port_ = std::stoi(waitForFile(portFile, std::chrono::seconds(20)));
}

// sin_port stays zero, so bind lets the kernel choose an unused port and getsockname reads it
// back. Closing the socket gives up the claim on the number, so callers should bind it soon.
int freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free UDP port");
    close(fd);
    return ntohs(address.sin_port);
}

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the placeholder
    // is not expanded again and the loop ends.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::vector<std::string> inNamespace(const std::string& netns, std::vector<std::string> argv) {
    if (!netns.empty())
        argv.insert(argv.begin(), {"ip", "netns", "exec", netns});
    return argv;
}

// True once snmpd answers a GetRequest of sysName.0.
bool answers(const std::string& address, int port, const std::string& community, const std::string& netns) {
    const std::string target = (address == "0.0.0.0" ? "127.0.0.1" : address) + ":" + std::to_string(port);
    auto result =
        tessaly::testing::runProcess(inNamespace(netns, {"snmpget", "-v1", "-c", community, "-t", "0.3", "-r",
                                                         "0", "-On", target, ".1.3.6.1.2.1.1.5.0"}),
                                     std::chrono::seconds(5));
    return result.exitCode == 0;
}

} // namespace

// Going through octets writes the text as hex, so blanks, quotes or line breaks in it cannot
// disturb the configuration line.
AgentValue text(const std::string& bytes) {
    return octets(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

AgentValue octets(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty())
        return {"octet_str", "\"\""};
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string value = "0x";
    for (std::uint8_t b : bytes) {
        // High nibble first: the bytes 4F 4B become 0x4F4B.
        value.push_back(hex[b >> 4]);
        value.push_back(hex[b & 0xF]);
    }
    return {"octet_str", value};
}

AgentValue integer(long value) {
    return {"integer", std::to_string(value)};
}

namespace {

// Writes one override line per value. An absent serial or mac gets no line at all, which differs
// from an empty value.
std::string overrides(const AgentValues& values) {
    std::string lines;
    auto add = [&lines](const std::string& oid, const AgentValue& value) {
        lines += "override " + oid + " " + value.type + " " + value.value + "\n";
    };
    add(".1.3.6.1.2.1.1.1.0", values.sysDescr);
    add(".1.3.6.1.2.1.1.5.0", values.sysName);
    add(".1.3.6.1.2.1.1.6.0", values.sysLocation);
    if (values.serial)
        add(".1.3.6.1.2.1.43.5.1.1.17.1", *values.serial);
    if (values.mac)
        add(".1.3.6.1.2.1.2.2.1.6.1", *values.mac);
    // Table rows count from 1, so hrDevices[0] goes to the object ending in .3.1.
    for (std::size_t i = 0; i < values.hrDevices.size(); ++i)
        add(".1.3.6.1.2.1.25.3.2.1.3." + std::to_string(i + 1), values.hrDevices[i]);
    return lines;
}

} // namespace

SnmpAgent::SnmpAgent(const std::filesystem::path& folder, const std::string& address, int port,
                     const AgentValues& values, const std::string& netns) {
    // Address and port are part of the name, so agents listening on different ones can share the
    // caller's folder.
    const auto dir = folder / ("snmpd-" + address + "-" + std::to_string(port));
    std::filesystem::create_directories(dir / "state");
    std::ifstream in(TESSALY_SNMPD_TEMPLATE);
    std::stringstream read;
    read << in.rdbuf();
    std::string conf = read.str();
    replaceAll(conf, "@STATEDIR@", (dir / "state").string());
    replaceAll(conf, "@ADDR@", address);
    replaceAll(conf, "@PORT@", std::to_string(port));
    replaceAll(conf, "@COMMUNITY@", values.community);
    // Inserted last, so the values are not themselves searched for the other placeholders.
    replaceAll(conf, "@OBJECTS@", overrides(values));
    std::ofstream(dir / "agent.conf") << conf;
    // Without the interface table of the host: ifPhysAddress.1 is the copier's, or absent.
    process_ = std::make_unique<tessaly::testing::Subprocess>(inNamespace(
        netns, {"/usr/sbin/snmpd", "-f", "-C", "-c", (dir / "agent.conf").string(), "-I", "-ifTable", "-Lf",
                (dir / "snmpd.log").string(), "-p", (dir / "snmpd.pid").string()}));
    // There is no sleep here: an unanswered query can wait out its 0.3 second timeout, about 15
    // seconds over 50 attempts.
    for (int attempt = 0; attempt < 50; ++attempt)
        if (answers(address, port, values.community, netns))
            return;
    // The destructor does not run for a constructor that throws; destroying process_ is what kills
    // snmpd here.
    throw std::runtime_error("snmpd did not answer on " + address + ":" + std::to_string(port));
}

// SIGTERM lets snmpd shut down by itself; finish then collects its output for up to 10 seconds and
// kills it if it is still running.
SnmpAgent::~SnmpAgent() {
    process_->signal(SIGTERM);
    process_->finish(std::chrono::seconds(10));
}

} // namespace tessaly::net::testing
