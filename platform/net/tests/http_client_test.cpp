/*
 * Drives the HTTP client against local peers and checks what callers see: replies, error codes,
 * notifications and certificate decisions. Synchronous tests go through one helper that opens,
 * sends, receives and reads to the end; asynchronous ones use a driver that makes each next call
 * from the notification of the previous one. Plain HTTP tests share one peer for the suite, while
 * the HTTPS tests start their own and reach them through the endpoint variable. Pins and
 * environment variables belong to the whole process, so tests that set them must also clear them.
 */
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/certificate_pins.h"
#include "net/http_errors.h"
#include "net/http_request.h"
#include "net/http_session.h"
#include "testsupport/peers.h"

namespace {

using namespace tessaly::net::http;
namespace peers = tessaly::net::testing;

std::filesystem::path scratch() {
    const char* tmp = std::getenv("TMPDIR");
    auto dir = std::filesystem::path(tmp ? tmp : "/tmp") / "net-http";
    // Succeeds when the directory already exists, so tests can share it.
    std::filesystem::create_directories(dir);
    return dir;
}

// The outcome of one exchange. It owns the request, so a test can still ask for headers, the final
// URL or the server's fingerprint after the exchange, even a failed one. On a non-zero error the
// status stays 0 and the body empty.
struct Reply {
    std::uint32_t error = 0;
    int status = 0;
    std::string body;
    std::unique_ptr<Request> request;
};

// One synchronous exchange.
Reply exchange(Connection& connection, const std::string& verb, const std::string& path, bool secure,
               const std::function<void(Request&)>& setup = {}, std::string body = {}) {
    Reply reply;
    reply.request = connection.openRequest(verb, path, secure);
    // Headers, timeouts and credentials have to be in place before the request is sent.
    if (setup)
        setup(*reply.request);
    reply.error = reply.request->send(std::move(body));
    // The response is asked for only after a successful send, so the first error is the one
    // reported.
    if (reply.error == 0)
        reply.error = reply.request->receiveResponse();
    if (reply.error != 0)
        return reply;
    reply.status = reply.request->statusCode();
    std::size_t available = 0;
    // Zero bytes available with a zero return marks the end of the body; a non-zero return also
    // stops the loop.
    while (reply.request->queryDataAvailable(&available) == 0 && available > 0) {
        std::string piece;
        reply.request->readData(available, &piece);
        reply.body += piece;
    }
    return reply;
}

// Starts one plain HTTP peer before the first test of the suite and stops it after the last. The
// peer is static because each test gets a fresh fixture object; sessions and connections are made
// per test, so no client state carries over.
class HttpClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { plain_ = std::make_unique<peers::HttpPeer>(scratch(), "plain"); }
    static void TearDownTestSuite() { plain_.reset(); }
    std::unique_ptr<Connection> plainConnection(Session& session) {
        return session.connect("127.0.0.1", static_cast<std::uint16_t>(plain_->port()));
    }
    static std::unique_ptr<peers::HttpPeer> plain_;
};
std::unique_ptr<peers::HttpPeer> HttpClient::plain_;

TEST_F(HttpClient, StatusLineAndBody) {
    Session session;
    auto connection = plainConnection(session);
    struct Case {
        int status;
        const char* text;
    };
    for (const Case& c : {Case{200, "OK"}, Case{404, "Not Found"}, Case{500, "Internal Server Error"}}) {
        Reply r = exchange(*connection, "GET", "/status/" + std::to_string(c.status), false);
        ASSERT_EQ(r.error, 0u);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.request->statusText(), c.text);
        EXPECT_EQ(r.body, "status " + std::to_string(c.status));
        // The raw block starts with the status line and includes the blank line that ends the
        // headers.
        EXPECT_TRUE(r.request->rawHeaders().starts_with("HTTP/1.1 " + std::to_string(c.status)));
        EXPECT_TRUE(r.request->rawHeaders().ends_with("\r\n\r\n"));
    }
}

TEST_F(HttpClient, LinesEndedInLfAloneAreReadAsLines) {
    Session session;
    auto connection = plainConnection(session);
    Reply r = exchange(*connection, "GET", "/bare-lf", false);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.request->statusText(), "Fine here");
    EXPECT_EQ(r.request->header("X-Setting"), "7");
    // The raw headers come back with CRLF line ends even though the peer ended its lines in LF
    // alone.
    EXPECT_EQ(r.request->rawHeaders(), "HTTP/1.1 200 Fine here\r\nX-Setting: 7\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(r.body, "ok");
}

TEST_F(HttpClient, ReplyHeaderByName) {
    Session session;
    auto connection = plainConnection(session);
    Reply r = exchange(*connection, "GET", "/status/200", false);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.request->header("Extend-varno-setting-status"), "0");
    // Header names match whatever their case.
    EXPECT_EQ(r.request->header("extend-VARNO-setting-status"), "0");
    // The body "status 200" has 10 characters.
    EXPECT_EQ(r.request->header("Content-Length"), "10");
    EXPECT_FALSE(r.request->header("X-Missing").has_value());
}

TEST_F(HttpClient, SendsTheGivenHeadersAndBody) {
    Session session;
    auto connection = plainConnection(session);
    Reply r = exchange(
        *connection, "POST", "/echo", false,
        [](Request& q) {
            // Two calls, to show that headers add up across calls while a repeated name replaces
            // the earlier value: Accept-Language goes out as "de", and "en-us" is gone.
            q.addHeaders("Accept: */*\r\nAccept-Language: en-us\r\n");
            q.addHeaders("Content-Type: application/x-www-form-urlencoded\r\nAccept-Language: de\r\n");
        },
        "a=1&b=two");
    ASSERT_EQ(r.error, 0u);
    EXPECT_TRUE(r.body.starts_with("POST /echo HTTP/1.1\r\n")) << r.body;
    const auto accept = r.body.find("Accept: */*"), language = r.body.find("Accept-Language: de");
    EXPECT_NE(accept, std::string::npos);
    EXPECT_NE(language, std::string::npos);
    // Headers keep the order in which they were first added.
    EXPECT_LT(accept, language);
    EXPECT_EQ(r.body.find("en-us"), std::string::npos);
    // The client must not add "Expect: 100-continue" to a POST, which would make it wait for an
    // interim answer before sending the body.
    EXPECT_EQ(r.body.find("Expect:"), std::string::npos);
    EXPECT_TRUE(r.body.ends_with("\n\na=1&b=two")) << r.body;

    Reply get = exchange(*connection, "GET", "/echo", false);
    // Without added headers the client sends no Accept header of its own.
    EXPECT_EQ(get.body.find("Accept"), std::string::npos) << get.body;
}

TEST_F(HttpClient, RedirectRefusedOrFollowed) {
    Session session;
    auto connection = plainConnection(session);
    // With redirects refused, the 302 itself is the reply and its Location header stays readable.
    Reply refused = exchange(*connection, "GET", "/redirect", false,
                             [](Request& q) { q.setRedirectPolicy(RedirectPolicy::Never); });
    ASSERT_EQ(refused.error, 0u);
    EXPECT_EQ(refused.status, 302);
    EXPECT_EQ(refused.request->header("Location"), "/status/200");

    Reply followed = exchange(*connection, "GET", "/redirect", false);
    ASSERT_EQ(followed.error, 0u);
    EXPECT_EQ(followed.status, 200);
    // After a followed redirect the request reports the final URL, not the one it was opened with.
    EXPECT_TRUE(followed.request->url().ends_with("/status/200"));
}

TEST_F(HttpClient, ReceiveTimeout) {
    Session session;
    auto connection = plainConnection(session);
    // The peer accepts the request and does not answer, so the wait must end by timeout and come
    // back as an error code, not an exception.
    Reply r = exchange(*connection, "GET", "/hang", false, [](Request& q) {
        q.setTimeouts({std::chrono::seconds(5), std::chrono::seconds(1)});
    });
    EXPECT_EQ(r.error, error::Timeout);
}

TEST_F(HttpClient, CancelEndsASynchronousSend) {
    Session session;
    auto connection = plainConnection(session);
    // A file left by an earlier test would end the wait below at once, and the cancel could then
    // come before the request is on its way.
    std::filesystem::remove(plain_->seenFile());
    auto request = connection->openRequest("GET", "/hang", false);
    std::uint32_t result = 0;
    // The synchronous send blocks, so it gets a thread of its own and the cancel comes from this
    // one. The result is read only after the join, which makes the unguarded variable free of a
    // race.
    std::thread sender([&] { result = request->send(); });
    peers::waitForFile(plain_->seenFile(), std::chrono::seconds(20));
    request->cancel();
    sender.join();
    EXPECT_EQ(result, error::OperationCancelled);
}

TEST_F(HttpClient, ConnectionRefusedAndBadInput) {
    Session session;
    // Nothing is expected to listen on port 1, so the connection is refused at once.
    auto closed = session.connect("127.0.0.1", 1);
    EXPECT_EQ(exchange(*closed, "GET", "/", false).error, error::CannotConnect);

    EXPECT_THROW(session.connect("copier/../x", 80), HttpError);
    EXPECT_THROW(session.connect("a b", 80), HttpError);
    auto connection = plainConnection(session);
    // A verb with a line break could smuggle extra lines into the request, so it is refused when
    // the request is opened, before anything is sent.
    EXPECT_THROW(connection->openRequest("GET /x HTTP/1.1\r\n", "/", false), HttpError);
    auto request = connection->openRequest("GET", "/", false);
    EXPECT_THROW(request->addHeaders("no colon here"), HttpError);
    EXPECT_THROW(request->addHeaders("Bad Name: x"), HttpError);
    // Receiving before sending is reported as a wrong state through the return value, unlike the
    // bad input above, which throws.
    EXPECT_EQ(request->receiveResponse(), error::IncorrectHandleState);
}

TEST_F(HttpClient, PathIsEncodedNotInterpreted) {
    Session session;
    auto connection = plainConnection(session);
    // A raw space would split the request line and a raw '#' would start a fragment, so both must
    // be percent-encoded.
    Reply r = exchange(*connection, "GET", "/echo x#y", false);
    EXPECT_EQ(r.status, 404); // "/echo%20x%23y" is not the echo route
}

TEST_F(HttpClient, DigestCredentials) {
    Session session;
    auto connection = plainConnection(session);
    // Both schemes are allowed, and the client has to pick the one the server asks for.
    Reply with = exchange(*connection, "GET", "/digest", false,
                          [](Request& q) { q.setCredentials("user", "secret", AuthBasic | AuthDigest); });
    EXPECT_EQ(with.status, 200);
    EXPECT_EQ(with.body, "welcome");
    // With only Basic allowed the client cannot answer a digest challenge. The 401 is then an
    // ordinary reply with error 0, not a failed exchange.
    Reply basicOnly = exchange(*connection, "GET", "/digest", false,
                               [](Request& q) { q.setCredentials("user", "secret", AuthBasic); });
    EXPECT_EQ(basicOnly.status, 401);
}

TEST_F(HttpClient, BasicCredentials) {
    Session session;
    auto connection = plainConnection(session);
    Reply without = exchange(*connection, "GET", "/basic", false);
    EXPECT_EQ(without.status, 401);
    Reply with = exchange(*connection, "GET", "/basic", false,
                          [](Request& q) { q.setCredentials("user", "secret", AuthBasic | AuthDigest); });
    EXPECT_EQ(with.status, 200);
    EXPECT_EQ(with.body, "welcome");
    // A wrong password must end in the 401 instead of being tried over and over.
    Reply wrong = exchange(*connection, "GET", "/basic", false,
                           [](Request& q) { q.setCredentials("user", "wrong", AuthBasic); });
    EXPECT_EQ(wrong.status, 401);
}

// Records the notifications of an asynchronous exchange driven the way the system's client drives it.
class AsyncDriver {
public:
    // The callback keeps a pointer to this object, so the driver must stay alive and in place
    // while notifications can arrive.
    explicit AsyncDriver(Session& session) {
        session.setStatusCallback([this](const Notification& n) { onNotification(n); });
    }
    void start(Request& request) {
        // Set before the send, because the first notification may arrive on another thread before
        // send() returns.
        request_ = &request;
        // Zero means only that the send was started; later failures arrive as a RequestError
        // notification.
        ASSERT_EQ(request.send(), 0u);
    }
    std::vector<Event> waitDone() {
        std::unique_lock lock(mutex_);
        // The flag covers an exchange that finished before this call; without it the wake-up would
        // be lost and the wait would hang.
        done_.wait(lock, [this] { return finished_; });
        return events_;
    }
    std::string body;
    std::uint32_t error = 0;
    std::string redirect;

private:
    // Moves the exchange one step per notification: send complete leads to receiving, headers to a
    // query, available data to a read, and a finished read to the next query. It ends at a query
    // that reports 0 bytes or at an error. The body, redirect and error are written without the
    // lock, but before the finished flag is set under it, so they can be read once waitDone() has
    // returned.
    void onNotification(const Notification& n) {
        std::unique_lock lock(mutex_);
        events_.push_back(n.event);
        // Released before calling into the request: a notification raised inside that call would
        // otherwise lock the same non-recursive mutex again.
        lock.unlock();
        bool end = false;
        switch (n.event) {
        case Event::SendRequestComplete:
            request_->receiveResponse();
            break;
        case Event::HeadersAvailable:
            request_->queryDataAvailable();
            break;
        case Event::DataAvailable:
            if (n.bytes == 0)
                end = true;
            else
                request_->readData(n.bytes);
            break;
        case Event::ReadComplete:
            body += n.data;
            request_->queryDataAvailable();
            break;
        case Event::Redirect:
            redirect = n.url;
            break;
        case Event::RequestError:
            error = n.error;
            end = true;
            break;
        // Arrives when the connection and the request are made, before start() has set the
        // request, so it must not touch it.
        case Event::HandleCreated:
            break;
        }
        if (end) {
            lock.lock();
            finished_ = true;
            done_.notify_all();
        }
    }
    Request* request_ = nullptr;
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<Event> events_;
    bool finished_ = false;
};

TEST_F(HttpClient, AsynchronousNotificationOrder) {
    Session session(Mode::Asynchronous);
    AsyncDriver driver(session);
    auto connection = plainConnection(session);
    auto request = connection->openRequest("GET", "/redirect", false);
    driver.start(*request);
    const auto events = driver.waitDone();
    // The two HandleCreated events come from connect() and openRequest(). The 10 body bytes arrive
    // in one read, and the last DataAvailable reports 0 bytes, which ends the exchange.
    const std::vector<Event> expected{
        Event::HandleCreated,    Event::HandleCreated, Event::SendRequestComplete, Event::Redirect,
        Event::HeadersAvailable, Event::DataAvailable, Event::ReadComplete,        Event::DataAvailable};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(driver.body, "status 200");
    EXPECT_TRUE(driver.redirect.ends_with("/status/200"));
    EXPECT_EQ(request->statusCode(), 200);
}

TEST_F(HttpClient, AsynchronousCancel) {
    Session session(Mode::Asynchronous);
    AsyncDriver driver(session);
    auto connection = plainConnection(session);
    std::filesystem::remove(plain_->seenFile());
    auto request = connection->openRequest("GET", "/hang", false);
    driver.start(*request);
    peers::waitForFile(plain_->seenFile(), std::chrono::seconds(20));
    request->cancel();
    // Returns because the cancelled request ends with a RequestError notification, which also sets
    // the error checked next.
    driver.waitDone();
    EXPECT_EQ(driver.error, error::OperationCancelled);
}

// Closes the request, the connection and the session from inside a notification of that same
// session. This must neither deadlock nor crash, although the thread running the callback belongs
// to the session being destroyed.
TEST_F(HttpClient, ClosingEverythingInsideANotification) {
    auto session = std::make_unique<Session>(Mode::Asynchronous);
    std::unique_ptr<Connection> connection = plainConnection(*session);
    std::unique_ptr<Request> request = connection->openRequest("GET", "/status/200", false);
    std::mutex mutex;
    std::condition_variable closed;
    bool done = false;
    session->setStatusCallback([&](const Notification& n) {
        if (n.event != Event::SendRequestComplete)
            return;
        // Closed from the inside out, the request before its connection and the connection before
        // its session. The lines after that still use the lambda's captures, so the running
        // callback has to outlive the session object.
        request.reset();
        connection.reset();
        session.reset(); // the worker ends once this notification returns
        std::lock_guard lock(mutex);
        done = true;
        // Notified with the mutex held, so the test cannot leave its wait and destroy the
        // condition variable while this call still uses it.
        closed.notify_all();
    });
    ASSERT_EQ(request->send(), 0u);
    std::unique_lock lock(mutex);
    closed.wait(lock, [&] { return done; });
}

TEST(HttpErrors, TextsOfTheFamilyOnly) {
    EXPECT_EQ(errorText(error::Timeout), "The operation timed out.");
    EXPECT_TRUE(errorText(error::SecureInvalidCa).has_value());
    // Codes outside the client's own family give no text instead of a generic one.
    EXPECT_FALSE(errorText(200).has_value());
    EXPECT_FALSE(errorText(16384).has_value());
}

TEST(CertificatePins, CanonicalForm) {
    const std::string lower(64, 'a');
    const auto canonical = canonicalFingerprint(lower);
    ASSERT_TRUE(canonical);
    // 64 hex digits are 32 bytes: 64 digits and 31 colons make 95 characters.
    EXPECT_EQ(canonical->size(), 95u);
    EXPECT_EQ(canonical->substr(0, 6), "AA:AA:");
    // The canonical form is accepted as input and comes back unchanged.
    EXPECT_EQ(canonicalFingerprint(*canonical), canonical);
    EXPECT_FALSE(canonicalFingerprint("AA:BB"));
    // The length is right, but 'g' is not a hex digit.
    EXPECT_FALSE(canonicalFingerprint(std::string(64, 'g')));
    EXPECT_THROW(CertificatePins::instance().pin("copier", "nonsense"), std::invalid_argument);
}

// The table in the data root: owner-only, one line per pin, merged with what another process saved.
TEST(CertificatePins, TheTableIsSavedOwnerOnlyAndMergedWithTheFile) {
    const char* root = std::getenv("TESSALY_ROOT");
    // The runner must set the data root, or there is no file to look at.
    ASSERT_NE(root, nullptr);
    const std::filesystem::path file = std::filesystem::path(root) / "certificate_pins";
    const std::string first(64, 'a'), second(64, 'b');
    auto& pins = CertificatePins::instance();
    pins.pin("Saved.Test", first);
    const auto read = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The host was pinned as "Saved.Test" and is stored in lower case.
    const std::string firstLine = "saved.test " + *canonicalFingerprint(first) + "\n";
    EXPECT_NE(read().find(firstLine), std::string::npos);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Another process pinned a host meanwhile: its line stays when this process pins the next.
    std::ofstream(file, std::ios::app) << "other.test " << *canonicalFingerprint(second) << "\n";
    pins.pin("third.test", second);
    EXPECT_NE(read().find("other.test "), std::string::npos);
    // Saving also brings the other process's pin into this process's table.
    EXPECT_EQ(pins.pinned("other.test"), canonicalFingerprint(second));
    // A space separates host from fingerprint and a line break ends an entry, so a host holding
    // either would corrupt the table.
    EXPECT_THROW(pins.pin("two words", first), std::invalid_argument);
    EXPECT_THROW(pins.pin("line\nbreak", first), std::invalid_argument);
    // The table is shared by the process and kept on disk, so pins left here would reach other
    // tests.
    for (const char* host : {"saved.test", "other.test", "third.test"})
        pins.unpin(host);
    EXPECT_EQ(read(), "");
    EXPECT_FALSE(pins.pinned("saved.test"));
}

// HTTPS through the test endpoint map: "copier.test:443" served from a loopback port.
class HttpsPolicy : public ::testing::Test {
protected:
    // Runs after each test here, also when a check has failed, so neither the pin nor the endpoint
    // map leaks into the next one.
    void TearDown() override {
        CertificatePins::instance().unpin("copier.test");
        unsetenv("TESSALY_TEST_HTTP_ENDPOINTS");
    }
    // Replaces the whole variable, so only the latest peer is mapped.
    static void mapTo(const peers::HttpPeer& peer) {
        const std::string map = "copier.test:443=127.0.0.1:" + std::to_string(peer.port());
        setenv("TESSALY_TEST_HTTP_ENDPOINTS", map.c_str(), 1);
    }
};

TEST_F(HttpsPolicy, SelfSignedRefusedThenPinnedThenOtherRefused) {
    const auto dir = scratch();
    const auto first = peers::selfSigned(dir, "first", "copier.test");
    const auto other = peers::selfSigned(dir, "other", "copier.test");
    peers::HttpPeer firstPeer(dir, "tls-first", &first), otherPeer(dir, "tls-other", &other);

    Session session;
    // Connecting before the map is set works because connect() itself does not contact the server;
    // the map only has to be there when the request is made.
    auto connection = session.connect("copier.test", 443);
    mapTo(firstPeer);
    Reply refused = exchange(*connection, "GET", "/status/200", true);
    EXPECT_EQ(refused.error, error::SecureInvalidCa);
    // The fingerprint is available although the certificate was refused, which lets a caller show
    // it and pin it.
    EXPECT_EQ(refused.request->serverCertificateFingerprint(), first.fingerprint);

    // Pinned in another case than the connection uses, since host names ignore case.
    CertificatePins::instance().pin("COPIER.test", refused.request->serverCertificateFingerprint());
    Reply pinned = exchange(*connection, "GET", "/status/200", true);
    ASSERT_EQ(pinned.error, 0u);
    EXPECT_EQ(pinned.status, 200);

    mapTo(otherPeer);
    Session fresh; // no pooled connection to the first server
    auto again = fresh.connect("copier.test", 443);
    Reply changed = exchange(*again, "GET", "/status/200", true);
    // A pin covers one certificate, not the host: another self-signed one for the same name is
    // refused again.
    EXPECT_EQ(changed.error, error::SecureInvalidCa);
    EXPECT_EQ(changed.request->serverCertificateFingerprint(), other.fingerprint);
}

TEST_F(HttpsPolicy, SystemStoreTrustNameAndDate) {
    const auto dir = scratch();
    const auto ca = peers::authority(dir, "test-ca");
    const auto leaf = peers::issued(dir, ca, "leaf", "copier.test");
    peers::HttpPeer peer(dir, "tls-ca", &leaf);
    // OpenSSL reads its default trust store from the file named here, so the test authority counts
    // as a system one without any pin.
    setenv("SSL_CERT_FILE", ca.cert.c_str(), 1);
    mapTo(peer);
    Session session;
    auto byName = session.connect("copier.test", 443);
    Reply trusted = exchange(*byName, "GET", "/status/204", true);
    EXPECT_EQ(trusted.error, 0u);
    EXPECT_EQ(trusted.status, 204);

    // Goes straight to the peer's own port, without a map entry.
    auto byAddress = session.connect("127.0.0.1", static_cast<std::uint16_t>(peer.port()));
    EXPECT_EQ(exchange(*byAddress, "GET", "/status/200", true).status, 200);

    // The helper maps only copier.test, so this map is written by hand. The same trusted leaf
    // under another name must fail on the name alone.
    const std::string map = "other.test:443=127.0.0.1:" + std::to_string(peer.port());
    setenv("TESSALY_TEST_HTTP_ENDPOINTS", map.c_str(), 1);
    auto misnamed = session.connect("other.test", 443);
    EXPECT_EQ(exchange(*misnamed, "GET", "/status/200", true).error, error::SecureCertCnInvalid);

    const auto old = peers::expired(dir, ca, "expired", "copier.test");
    // Authority and name are right here, so the date is the only thing left to refuse.
    peers::HttpPeer expiredPeer(dir, "tls-expired", &old);
    mapTo(expiredPeer);
    auto expiredConnection = session.connect("copier.test", 443);
    EXPECT_EQ(exchange(*expiredConnection, "GET", "/status/200", true).error, error::SecureCertDateInvalid);
    // The fixture's cleanup does not cover this variable.
    unsetenv("SSL_CERT_FILE");
}

TEST_F(HttpsPolicy, NoRedirectFromHttpsToHttp) {
    const auto dir = scratch();
    const auto cert = peers::selfSigned(dir, "redirector", "copier.test");
    peers::HttpPeer peer(dir, "tls-redirect", &cert);
    // Pinned so that the certificate passes and the redirect is the only possible cause of the
    // error.
    CertificatePins::instance().pin("copier.test", cert.fingerprint);
    mapTo(peer);
    Session session;
    auto connection = session.connect("copier.test", 443);
    // The default policy follows redirects, but not from HTTPS down to plain HTTP, even on the
    // same host.
    Reply r = exchange(*connection, "GET", "/redirect-to?http://copier.test/status/200", true);
    EXPECT_EQ(r.error, error::RedirectFailed);
}

TEST_F(HttpsPolicy, NothingOlderThanTls12) {
    const auto dir = scratch();
    const auto cert = peers::selfSigned(dir, "legacy", "copier.test");
    // The peer offers TLS 1.1 at most. Its certificate is pinned, so the failure comes from the
    // protocol version.
    peers::HttpPeer peer(dir, "tls-legacy", &cert, {"--tls-max", "1.1"});
    CertificatePins::instance().pin("copier.test", cert.fingerprint);
    mapTo(peer);
    Session session;
    auto connection = session.connect("copier.test", 443);
    EXPECT_EQ(exchange(*connection, "GET", "/status/200", true).error, error::SecureFailure);
}

TEST(HttpEndpointMap, OnlyLoopbackTargets) {
    setenv("TESSALY_TEST_HTTP_ENDPOINTS", "nonexistent.invalid:80=192.0.2.1:80", 1);
    Session session;
    // Keeps the test short if the name lookup or a connection attempt hangs.
    session.setTimeouts({std::chrono::seconds(2), std::chrono::seconds(2)});
    auto connection = session.connect("nonexistent.invalid", 80);
    // The map entry is ignored: the name is looked up (and not found) rather than sent anywhere.
    EXPECT_EQ(exchange(*connection, "GET", "/", false).error, error::NameNotResolved);
    unsetenv("TESSALY_TEST_HTTP_ENDPOINTS");
}

} // namespace
