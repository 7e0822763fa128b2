// Real peers of the net tests and benchmarks: the Python HTTP/HTTPS server and certificates made with
// the openssl command, all under a folder of the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/process.h"

namespace tessaly::net::testing {

// Waits until the file exists and returns its contents; throws after the time-out.
std::string waitForFile(const std::filesystem::path& file, std::chrono::milliseconds timeout);
// Runs a command and throws with its standard error when it fails.
std::string run(const std::vector<std::string>& argv);

struct Certificate {
    std::filesystem::path cert;
    std::filesystem::path key;
    std::string fingerprint; // SHA-256, as openssl x509 -fingerprint prints it
};
// A self-signed certificate for the DNS name and 127.0.0.1.
Certificate selfSigned(const std::filesystem::path& folder, const std::string& name,
                       const std::string& dnsName);
// A certificate authority, and a certificate it signed for the DNS name and 127.0.0.1.
Certificate authority(const std::filesystem::path& folder, const std::string& name);
Certificate issued(const std::filesystem::path& folder, const Certificate& ca, const std::string& name,
                   const std::string& dnsName);

// Signed by the authority like issued(), but valid only from two days ago until yesterday.
Certificate expired(const std::filesystem::path& folder, const Certificate& ca, const std::string& name,
                    const std::string& dnsName);

class HttpPeer {
public:
    // Plain HTTP without a certificate.
    HttpPeer(const std::filesystem::path& folder, const std::string& name,
             const Certificate* certificate = nullptr, const std::vector<std::string>& options = {});
    int port() const { return port_; }
    std::filesystem::path seenFile() const { return seen_; }

private:
    std::filesystem::path seen_;
    std::unique_ptr<tessaly::testing::Subprocess> process_;
    int port_ = 0;
};

// A free UDP port on 127.0.0.1 at the time of the call.
int freeUdpPort();

// One object of an agent as snmpd's override directive serves it: its type and its value.
struct AgentValue {
    std::string type;  // "octet_str", "integer"
    std::string value; // as the directive writes it
};
AgentValue text(const std::string& bytes); // an OCTET STRING of exactly these bytes
AgentValue octets(const std::vector<std::uint8_t>& bytes);
AgentValue integer(long value);

// The objects of a copier's agent. Only these are served: the host's own interface table is left out.
struct AgentValues {
    AgentValue sysDescr = text("Model A copier");
    AgentValue sysName = text("copier1");
    AgentValue sysLocation = text("2nd floor");
    std::optional<AgentValue> serial = text("SN0001"); // prtGeneralSerialNumber.1
    // ifPhysAddress.1 (none: the agent has no such object); the default ends in a zero byte.
    std::optional<AgentValue> mac = octets({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x00});
    std::vector<AgentValue> hrDevices = {text("Varno printer"), text("Halvern")}; // hrDeviceDescr.1, .2, ...
    std::string community = "morvix";
};

// net-snmp's snmpd on a loopback address, answering as a copier's agent.
class SnmpAgent {
public:
    // netns: the network namespace to run in, empty for the test's own.
    SnmpAgent(const std::filesystem::path& folder, const std::string& address, int port,
              const AgentValues& values = {}, const std::string& netns = {});
    ~SnmpAgent();
    SnmpAgent(const SnmpAgent&) = delete;
    SnmpAgent& operator=(const SnmpAgent&) = delete;

private:
    std::unique_ptr<tessaly::testing::Subprocess> process_;
};

} // namespace tessaly::net::testing
