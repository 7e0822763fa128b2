// The copier simulator (tests/support/copier_sim.py) seen from a test: it starts the simulator for a list of
// copiers, points the HTTP client's test endpoint map at them, scripts their replies and reads the
// requests they received.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/peers.h"
#include "testsupport/process.h"

namespace tessaly::testing {

class CopierSimulator {
public:
    struct Copier {
        std::string name;
        std::string address;
        int http = 0;
        int https = 0;           // 0 without HTTPS
        std::string fingerprint; // of its self-signed certificate, in the HTTP client's canonical form
    };

    struct Request {
        std::string copier;
        std::string scheme; // "http" or "https"
        std::string method;
        std::string target;
        std::string path; // the target without its query
        std::string user; // named by the Authorization header, "" without one
        std::vector<std::pair<std::string, std::string>> headers; // in the order they came
        std::string body;
        std::string raw;    // the whole request as it came
        double time = 0;    // seconds of the monotonic clock (std::chrono::steady_clock)
        std::string answer; // the status answered, or "silent", "drop", "raw"
    };

    // Each copier serves HTTP and HTTPS (a self-signed certificate for its name, not pinned) in folder.
    // TESSALY_TEST_HTTP_ENDPOINTS maps "<name>:80" and "<name>:443" to them until the destructor.
    CopierSimulator(const std::filesystem::path& folder, const std::vector<std::string>& names);
    ~CopierSimulator();
    CopierSimulator(const CopierSimulator&) = delete;
    CopierSimulator& operator=(const CopierSimulator&) = delete;

    const Copier& copier(const std::string& name) const;
    // "<name>:<port>=<address>:<port>;..." of every copier, as the endpoint map reads it.
    const std::string& endpoints() const { return endpoints_; }
    // Replaces the copier's scripted replies: the JSON list of reply objects that copier_sim.py describes.
    void script(const std::string& name, const std::string& replies);
    // The copier serves the file as its description page (and the help pages it names).
    void page(const std::string& name, const std::filesystem::path& file);
    // Changes the copier's device description that its device web service answers from: the JSON object of
    // changes that copier_sim.py describes ("{}" for the defaults).
    void device(const std::string& name, const std::string& changes);
    // Every request received so far, in order.
    std::vector<Request> requests() const;
    // Waits until at least count requests have come; false after the time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Script {
        std::string page;
        std::string replies = "[]";
        std::string device = "{}";
    };
    void writeScript(const std::string& name) const;

    std::filesystem::path folder_;
    std::filesystem::path log_;
    std::vector<Copier> copiers_;
    std::map<std::string, Script> scripts_;
    std::string endpoints_;
    std::unique_ptr<Subprocess> process_;
};

} // namespace tessaly::testing
