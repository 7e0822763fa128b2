// Real peers of the net tests and benchmarks: the Python HTTP/HTTPS server and certificates made with
// the openssl command, all under a folder of the caller.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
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

struct AgentValues {
    std::string sysDescr = "Model A copier";
    std::string sysName = "copier1";
    std::string sysLocation = "2nd floor";
    std::string serial = "SN0001";
    std::string mac = "0x001A2B3C4D00"; // ends in a zero byte
    std::string hrDevice1 = "Varno printer";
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
