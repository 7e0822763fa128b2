// The copier simulator (tests/support/copier_sim.py) seen from a test: it starts the simulator for a list of
// copiers, points the HTTP client's test endpoint map at them, scripts their replies and reads the
// requests they received.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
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
        int https = 0;                 // 0 without HTTPS
        std::string fingerprint;       // of its self-signed certificate, in the HTTP client's canonical form
        std::map<int, int> httpsPorts; // its further HTTPS servers: the port they stand for, their own
    };

    struct Request {
        std::string copier;
        std::string scheme; // "http" or "https"
        int port = 0;       // the port it was sent to: 80, 443 or one of the copier's further HTTPS ports
        std::string method;
        std::string target;
        std::string path; // the target without its query
        std::string user; // named by the Authorization header, "" without one
        std::vector<std::pair<std::string, std::string>> headers; // in the order they came
        std::string body;
        std::string raw;    // the whole request as it came
        double time = 0;    // seconds of the monotonic clock (std::chrono::steady_clock)
        std::string answer; // the status answered, or "silent", "drop", "raw"
        // A POST to a copier with a page: the body's fields as the page's character set encodes them (UTF-8
        // here); for a profile form also its operation ("ADD", "UPDATE", "DELETE") and profile name. A POST
        // to a form of a web-service copier: the body's fields decoded as UTF-8.
        std::vector<std::pair<std::string, std::string>> fields;
        std::string operation;
        std::string profile;
        // The profiles registered on a copier that keeps them, after the request.
        std::vector<std::string> registered;
    };

    // Each copier serves HTTP and HTTPS (a self-signed certificate for its name and 127.0.0.1, not pinned)
    // in folder, on the loopback address given for its name (default 127.0.0.2, 127.0.0.3, ... in order).
    // TESSALY_TEST_HTTP_ENDPOINTS maps "<name>:80" and "<name>:443" to them until the destructor, and
    // "<name>:<port>" for each further HTTPS port of the copier's httpsPorts entry to a server of its own.
    CopierSimulator(const std::filesystem::path& folder, const std::vector<std::string>& names,
                    const std::map<std::string, std::string>& addresses = {},
                    const std::map<std::string, std::vector<int>>& httpsPorts = {});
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
    // The copier keeps the profiles registered on it by name, starting with these; strict, it answers an
    // UPDATE or DELETE of a profile it lacks with setting status 900 and an ADD of one it holds with 949.
    void profiles(const std::string& name, const std::vector<std::string>& registered, bool strict);
    // Changes the copier's device description that its device web service answers from: the JSON object of
    // changes that copier_sim.py describes ("{}" for the defaults).
    void device(const std::string& name, const std::string& changes);
    // The copier (one without a page) serves the device web service's "/mfpif.xml" and takes the profile
    // forms of its httpProfile answer on HTTP and on the HTTPS port it reports.
    void webService(const std::string& name, bool on = true);
    // Every request received so far, in order.
    std::vector<Request> requests() const;
    // Waits until at least count requests have come; false after the time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Script {
        std::string page;
        std::string replies = "[]";
        std::optional<std::vector<std::string>> profiles;
        bool strict = false;
        std::string device = "{}";
        bool webService = false;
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
