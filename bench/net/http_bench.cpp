// 200 sequential HTTPS requests on one keep-alive connection and on new connections, by this client
// and by curl's command line, against the Python HTTPS peer on loopback.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>

#include "net/http_request.h"
#include "net/http_session.h"
#include "testsupport/peers.h"

namespace {

namespace peers = tessaly::net::testing;
using namespace tessaly::net::http;

// Each measure performs this many GETs per iteration against one shared peer, so the items per
// second of the four rows can be compared directly. The peer starts on the first call of peer()
// and lives until the process exits. The client rows differ only in where the Session is created,
// and the curl rows in whether one process fetches all URLs or each URL gets a process of its own.
constexpr int requests = 200;

// The order of construction matters: the authority signs the leaf, the server presents the leaf,
// and the environment variable points at the authority's file.
struct Peer {
    Peer() {
        char pattern[] = "/tmp/bench-net-http-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        folder = mkdtemp(pattern);
        ca = peers::authority(folder, "bench-ca");
        leaf = peers::issued(folder, ca, "bench-leaf", "localhost");
        server = std::make_unique<peers::HttpPeer>(folder, "bench", &leaf);
        setenv("SSL_CERT_FILE", ca.cert.c_str(), 1); // the client trusts the peer through its store
        url = "https://127.0.0.1:" + std::to_string(server->port()) + "/status/200";
    }
    ~Peer() {
        // The server is destroyed before the folder it was given is deleted.
        server.reset();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    peers::Certificate ca, leaf;
    std::unique_ptr<peers::HttpPeer> server;
    std::string url;
};

Peer& peer() {
    static Peer p;
    return p;
}

void get(Connection& connection, benchmark::State& state) {
    auto request = connection.openRequest("GET", "/status/200", true);
    std::string body;
    // The chain stops at the first step that fails, so the status is looked at only after the body
    // was read.
    if (request->send() != 0 || request->receiveResponse() != 0 || request->readData(1 << 16, &body) != 0 ||
        request->statusCode() != 200)
        state.SkipWithError("request failed");
}

void ClientKeepAlive(benchmark::State& state) {
    // This call also creates the peer when it is the first, which sets SSL_CERT_FILE before any
    // Session of this function exists.
    const auto port = static_cast<std::uint16_t>(peer().server->port());
    for (auto _ : state) {
        // One Session per iteration: the cost of connecting is part of the time, spread over 200
        // requests.
        Session session;
        auto connection = session.connect("127.0.0.1", port);
        for (int i = 0; i < requests; ++i)
            get(*connection, state);
    }
    state.SetItemsProcessed(state.iterations() * requests);
}

void ClientNewConnections(benchmark::State& state) {
    const auto port = static_cast<std::uint16_t>(peer().server->port());
    for (auto _ : state)
        for (int i = 0; i < requests; ++i) {
            Session session; // its own connection pool: a new TCP connection and TLS handshake
            auto connection = session.connect("127.0.0.1", port);
            get(*connection, state);
        }
    state.SetItemsProcessed(state.iterations() * requests);
}

void CurlKeepAlive(benchmark::State& state) {
    // The file is written before the timed loop. It pairs each url with its own output line, and a
    // single curl process works through all 200.
    const auto config = peer().folder / "curl-keepalive.conf";
    {
        std::ofstream out(config);
        for (int i = 0; i < requests; ++i)
            out << "url = \"" << peer().url << "\"\noutput = \"/dev/null\"\n";
    }
    for (auto _ : state) {
        auto result = tessaly::testing::runProcess(
            {"curl", "-s", "-f", "--cacert", peer().ca.cert.string(), "-K", config.string()});
        if (result.exitCode != 0)
            state.SkipWithError("curl failed");
    }
    state.SetItemsProcessed(state.iterations() * requests);
}

void CurlNewConnections(benchmark::State& state) {
    for (auto _ : state)
        for (int i = 0; i < requests; ++i) {
            // Each request pays for a process start on top of the new connection.
            auto result = tessaly::testing::runProcess(
                {"curl", "-s", "-f", "--cacert", peer().ca.cert.string(), "-o", "/dev/null", peer().url});
            if (result.exitCode != 0)
                state.SkipWithError("curl failed");
        }
    state.SetItemsProcessed(state.iterations() * requests);
}

// Real time is used because the curl rows do their work in child processes, whose CPU time is not
// this thread's. The counts are fixed: 5 iterations make 1000 requests, 3 make 600.
BENCHMARK(ClientKeepAlive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(CurlKeepAlive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(ClientNewConnections)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlNewConnections)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
