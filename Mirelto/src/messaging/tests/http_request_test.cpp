// The HTTP client of the senders against the copier simulator, over HTTP and HTTPS.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/comptr.h"
#include "messaging/http_request.h"
#include "net/certificate_pins.h"
#include "os/folders.h"
#include "simulator_suite.h"
#include "testsupport/copier_sim.h"

namespace {

using QVR::CHttpRequest;
using tessaly::net::http::CertificatePins;
using tessaly::testing::CopierSimulator;
using namespace std::chrono_literals;

std::string utf8(const std::u16string& text) {
    return tessaly::com::toUtf8(text);
}

// Records every state the request reports and lets the test wait for state 4.
class StateLog : public QVR::CHttpEvents {
public:
    void OnStateChange(LONG state) override {
        std::lock_guard lock(mutex_);
        states_.push_back(state);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }
    bool waitDone(std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !states_.empty() && states_.back() == 4; });
    }
    std::vector<LONG> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LONG> states_;
    std::vector<std::thread::id> threads_;
};

class HttpRequestTest : public messaging_test::SimulatorSuite {
protected:
    // One exchange, waited for through the hook.
    LONG exchange(CHttpRequest& request, const std::string& verb, const std::string& url,
                  const std::string& body = "a=b", DWORD timeout = 10000) {
        EXPECT_EQ(request.CrackUrl(verb, url, user_, password_, 443), S_OK) << url;
        request.ResetHeaders();
        request.AddHeader("Content-Type", "application/x-www-form-urlencoded");
        request.SetTimeout(timeout);
        request.SetStateHook(&log_);
        EXPECT_EQ(request.Start(body), S_OK);
        EXPECT_TRUE(log_.waitDone());
        LONG status = 0;
        EXPECT_EQ(request.GetStatus(status), S_OK);
        return status;
    }
    std::string user_, password_;
    StateLog log_;
};

TEST(SplitUrl, HostPathAndPort) {
    struct Case {
        const char* url;
        const char* host;
        const char* path;
        int port;
    };
    for (const Case& c :
         {Case{"http://copier1/qvr.html", "copier1", "/qvr.html", 0},
          Case{"https://copier1:8443/a/b?c=d", "copier1", "/a/b?c=d", 8443},
          Case{"http://copier1", "copier1", "/", 0}, Case{"http://copier1?x=1", "copier1", "/?x=1", 0},
          Case{"http://[fe80::1]:8080/p#frag", "fe80::1", "/p", 8080},
          Case{"http://10.0.0.7:80", "10.0.0.7", "/", 80}}) {
        const auto parts = CHttpRequest::SplitUrl(c.url);
        ASSERT_TRUE(parts) << c.url;
        EXPECT_EQ(parts->host, c.host) << c.url;
        EXPECT_EQ(parts->path, c.path) << c.url;
        EXPECT_EQ(parts->port, c.port) << c.url;
    }
    for (const char* bad : {"copier1/qvr.html", "http:///qvr.html", "http://copier1:/", "http://copier1:0/",
                            "http://copier1:65536/", "http://copier1:8x/", "http://[::1/"})
        EXPECT_FALSE(CHttpRequest::SplitUrl(bad)) << bad;
}

TEST(SplitUrl, UserInformationLeftOut) {
    EXPECT_EQ(CHttpRequest::WithoutUserInfo("https://admin:s3cret@copier1:443/qvr.html?a=b@c"),
              "https://copier1:443/qvr.html?a=b@c");
    EXPECT_EQ(CHttpRequest::WithoutUserInfo("https://copier1/qvr.html"), "https://copier1/qvr.html");
    EXPECT_EQ(CHttpRequest::WithoutUserInfo("not a url"), "not a url");
}

TEST(CrackUrl, SchemeFromTheStartOnly) {
    CHttpRequest request;
    EXPECT_EQ(request.CrackUrl("POST", "HTTPS://copier1/qvr.html", "", "", 443), S_OK);
    EXPECT_EQ(request.GetState(), CHttpRequest::stateOpened);
    EXPECT_EQ(request.CrackUrl("POST", "http://copier1/x?next=https://other/", "", "", 443), S_OK);
    for (const char* bad : {"ftp://copier1/?https://x", "copier1/https://", "", "http://copier1:99999/"})
        EXPECT_EQ(request.CrackUrl("POST", bad, "", "", 443), E_FAIL) << bad;
    EXPECT_EQ(request.CrackUrl("", "http://copier1/", "", "", 443), E_FAIL);
}

TEST_F(HttpRequestTest, PostCarriesTheHeaderListInOrderAndGetNoneOfIt) {
    CHttpRequest request;
    ASSERT_EQ(request.CrackUrl("POST", "https://copier1/qvr.html", "", "", 443), S_OK);
    request.ResetHeaders();
    request.AddHeader("Cache-Control", "no-cache");
    request.AddHeader("Connection", "Keep-Alive");
    request.AddHeader("charset", "UTF-8");
    request.AddHeader("Content-Type", "application/x-www-form-urlencoded");
    request.AddHeader("", "ignored");
    request.SetStateHook(&log_);
    ASSERT_EQ(request.Start("deskprofilename=One&initial=S"), S_OK);
    ASSERT_TRUE(log_.waitDone());

    ASSERT_EQ(request.CrackUrl("GET", "http://copier1/qvr.html", "", "", 443), S_OK);
    ASSERT_EQ(request.Start("ignored=1"), S_OK);
    ASSERT_TRUE(log_.waitDone());

    const auto got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].raw, "POST /qvr.html HTTP/1.1\r\n"
                          "Host: copier1\r\n"
                          "Accept: */*\r\n"
                          "Accept-Language: en-us\r\n"
                          "Cache-Control: no-cache\r\n"
                          "Connection: Keep-Alive\r\n"
                          "charset: UTF-8\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: 29\r\n"
                          "\r\n"
                          "deskprofilename=One&initial=S");
    EXPECT_EQ(got[0].scheme, "https");
    EXPECT_EQ(got[1].raw, "GET /qvr.html HTTP/1.1\r\nHost: copier1\r\n\r\n");
    EXPECT_EQ(got[1].scheme, "http");
}

TEST_F(HttpRequestTest, StatesReachTheHookAndStateFourComesOnTheWorker) {
    CHttpRequest request;
    request.SetStateHook(&log_);
    EXPECT_EQ(exchange(request, "POST", "https://copier1/qvr.html"), 200);
    EXPECT_EQ(log_.states(), (std::vector<LONG>{1, 2, 4}));
    const auto threads = log_.threads();
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[1], std::this_thread::get_id());
    EXPECT_NE(threads[2], std::this_thread::get_id());
    EXPECT_EQ(request.GetState(), CHttpRequest::stateDone);
    std::u16string text;
    ASSERT_EQ(request.GetResponseText(text), S_OK);
    EXPECT_EQ(utf8(text), "<html><body>Setting done.</body></html>");
}

// A hook that starts the next exchange from inside state 4, as the asynchronous senders do.
class Chain : public QVR::CHttpEvents {
public:
    explicit Chain(CHttpRequest& request) : request_(request) {}
    void OnStateChange(LONG state) override {
        if (state != 4)
            return;
        LONG status = 0;
        request_.GetStatus(status);
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
        if (statuses_.size() < 3) {
            request_.Reset();
            request_.CrackUrl("POST", "http://copier2/qvr.html", "", "", 443);
            request_.SetStateHook(this);
            request_.Start("n=" + std::to_string(statuses_.size()));
        } else {
            done_.notify_all();
        }
    }
    std::vector<LONG> wait() {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, 20s, [&] { return statuses_.size() == 3; });
        return statuses_;
    }

private:
    CHttpRequest& request_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<LONG> statuses_;
};

TEST_F(HttpRequestTest, TheHookStartsTheNextExchangeOnTheSameObject) {
    CHttpRequest request;
    Chain chain(request);
    ASSERT_EQ(request.CrackUrl("POST", "http://copier2/qvr.html", "", "", 443), S_OK);
    request.SetStateHook(&chain);
    ASSERT_EQ(request.Start("n=0"), S_OK);
    EXPECT_EQ(chain.wait(), (std::vector<LONG>{200, 200, 200}));
    const auto got = received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].body, "n=2");
}

// Deletes the request from inside its state-4 hook: nothing of it is touched afterwards.
class SelfDestruct : public QVR::CHttpEvents {
public:
    void OnStateChange(LONG state) override {
        if (state != 4)
            return;
        delete request;
        std::lock_guard lock(mutex_);
        deleted = true;
        done_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, 20s, [&] { return deleted; });
    }
    CHttpRequest* request = nullptr;
    bool deleted = false;

private:
    std::mutex mutex_;
    std::condition_variable done_;
};

TEST_F(HttpRequestTest, DestroyedFromItsOwnWorkerWithoutWaitingForIt) {
    SelfDestruct hook;
    hook.request = new CHttpRequest;
    ASSERT_EQ(hook.request->CrackUrl("POST", "http://copier2/qvr.html", "", "", 443), S_OK);
    hook.request->SetStateHook(&hook);
    ASSERT_EQ(hook.request->Start("a=b"), S_OK);
    EXPECT_TRUE(hook.wait());
}

TEST_F(HttpRequestTest, StatusesErrorTextsAndHeaders) {
    sim_->script("copier1", R"([
        {"path": "/404", "status": 404, "reason": "Not Found"},
        {"path": "/500", "status": 500, "reason": "Internal Server Error"},
        {"path": "/set", "headers": [["Extend-Varno-Setting-Status", " -5x and more "]]},
        {"path": "/raw", "raw": "no status line at all\r\n"},
        {"path": "/drop", "drop": true},
        {"path": "/utf8", "body": "caf\u00e9"}])");
    CHttpRequest request;
    std::u16string text;
    EXPECT_EQ(exchange(request, "POST", "https://copier1/404"), 404);
    ASSERT_EQ(request.GetErrorText(text), S_OK);
    EXPECT_EQ(utf8(text), "HTTP 404 Not Found");
    EXPECT_EQ(exchange(request, "POST", "https://copier1/500"), 500);
    ASSERT_EQ(request.GetErrorText(text), S_OK);
    EXPECT_EQ(utf8(text), "HTTP 500 Internal Server Error");

    EXPECT_EQ(exchange(request, "POST", "https://copier1/set"), 200);
    std::string value;
    ASSERT_TRUE(request.GetHeader("extend-varno-setting-status", value));
    EXPECT_EQ(value, "-5x and more");
    EXPECT_FALSE(request.GetHeader("Location", value));

    EXPECT_EQ(exchange(request, "POST", "https://copier1/raw"), CHttpRequest::statusProtocolError);
    ASSERT_EQ(request.GetErrorText(text), S_OK);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(request.GetResponseText(text), E_FAIL);
    CComPtr<IStream> none;
    EXPECT_EQ(request.GetResponseStream(&none), E_FAIL);
    EXPECT_EQ(none, nullptr);

    EXPECT_EQ(exchange(request, "POST", "https://copier1/drop"), 12030);
    ASSERT_EQ(request.GetErrorText(text), S_OK);
    EXPECT_FALSE(text.empty());

    EXPECT_EQ(exchange(request, "POST", "https://copier1/utf8"), 200);
    ASSERT_EQ(request.GetResponseText(text), S_OK);
    EXPECT_EQ(text, u"caf\u00e9");
    // The same bytes as a stream from its start.
    CComPtr<IStream> stream;
    ASSERT_EQ(request.GetResponseStream(&stream), S_OK);
    char bytes[16] = {};
    ULONG read = 0;
    EXPECT_EQ(stream->Read(bytes, sizeof bytes, &read), S_FALSE);
    EXPECT_EQ(std::string(bytes, read), "caf\xc3\xa9");
}

TEST_F(HttpRequestTest, TheUrlsPortIsHonoured) {
    mapAlso("copier1:8080", "copier2", false);
    CHttpRequest request;
    EXPECT_EQ(exchange(request, "POST", "http://copier1:8080/qvr.html"), 200);
    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].copier, "copier2");
}

TEST_F(HttpRequestTest, ASilentCopierSpendsTheTimeBudget) {
    sim_->script("copier1", R"([{"path": "/qvr.html", "silent": true}])");
    CHttpRequest request;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(request, "POST", "https://copier1/qvr.html", "a=b", 600),
              CHttpRequest::statusTimedOut);
    const auto spent = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(spent, 600ms);
    EXPECT_LT(spent, 5s);
    std::u16string text;
    ASSERT_EQ(request.GetErrorText(text), S_OK);
    EXPECT_FALSE(text.empty());
}

TEST_F(HttpRequestTest, SoftCancelStillCollectsAReplyWithinTheBudgetHardCancelDoesNot) {
    sim_->script("copier1", R"([{"path": "/slow", "delay": 0.5, "times": "always"}])");
    for (const bool soft : {true, false}) {
        CHttpRequest request;
        StateLog log;
        ASSERT_EQ(request.CrackUrl("POST", "https://copier1/slow", "", "", 443), S_OK);
        request.SetTimeout(5000);
        request.SetSoftCancel(soft);
        request.SetStateHook(&log);
        ASSERT_EQ(request.Start("a=b"), S_OK);
        std::this_thread::sleep_for(100ms);
        request.Cancel();
        ASSERT_TRUE(log.waitDone());
        LONG status = 0;
        request.GetStatus(status);
        EXPECT_EQ(status, soft ? 200 : CHttpRequest::statusTimedOut) << soft;
    }
}

TEST_F(HttpRequestTest, RedirectsOnlyToTheSameHost) {
    sim_->script("copier1", R"([
        {"path": "/same", "status": 302, "reason": "Found", "headers": [["Location", "/qvr_edit.html"]]},
        {"path": "/other", "status": 302, "reason": "Found",
         "headers": [["Location", "https://copier2:8443/qvr.html"]], "times": 2}])");
    CHttpRequest request;
    EXPECT_EQ(exchange(request, "POST", "https://copier1/same"), 200);
    EXPECT_EQ(exchange(request, "POST", "https://copier1/other"), CHttpRequest::statusRedirectRefused);
    std::u16string text;
    ASSERT_EQ(request.GetErrorText(text), S_OK);
    EXPECT_NE(utf8(text).find("https://copier2:8443/qvr.html"), std::string::npos) << utf8(text);

    request.Reset();
    request.SetRedirects(false);
    EXPECT_EQ(exchange(request, "POST", "https://copier1/other"), CHttpRequest::statusRedirectRefused);
    std::string location;
    ASSERT_TRUE(request.GetHeader("Location", location));
    EXPECT_EQ(location, "https://copier2:8443/qvr.html");

    const auto got = received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].target, "/qvr_edit.html");
    for (const auto& r : got)
        EXPECT_EQ(r.copier, "copier1");
}

TEST_F(HttpRequestTest, BasicAndDigestChallengesAnsweredWithTheCredentials) {
    for (const char* scheme : {"Basic", "Digest"}) {
        sim_->script("copier1", std::string(R"([{"path": "/qvr.html", "times": 2, "auth": {"scheme": ")") +
                                    scheme + R"(", "user": "admin", "password": "s3cret"}}])");
        CHttpRequest request;
        user_.clear();
        password_.clear();
        EXPECT_EQ(exchange(request, "POST", "https://copier1/qvr.html"), 401) << scheme;
        user_ = "admin";
        password_ = "s3cret";
        EXPECT_EQ(exchange(request, "POST", "https://copier1/qvr.html"), 200) << scheme;
        password_ = "wrong";
        EXPECT_EQ(exchange(request, "POST", "https://copier1/qvr.html"), 401) << scheme;
    }
}

TEST_F(HttpRequestTest, ASelfSignedCertificateIsRefusedUntilPinned) {
    CertificatePins::instance().unpin("copier1");
    CHttpRequest request;
    EXPECT_EQ(exchange(request, "POST", "https://copier1/qvr.html"), 12045);
    // The refused certificate is known by its fingerprint.
    EXPECT_EQ(request.GetServerCertificateFingerprint(), sim_->copier("copier1").fingerprint);
    std::u16string text;
    ASSERT_EQ(request.GetErrorText(text), S_OK);
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(received().empty());
    CertificatePins::instance().pin("copier1", sim_->copier("copier1").fingerprint);
    EXPECT_EQ(exchange(request, "POST", "https://copier1/qvr.html"), 200);
}

TEST_F(HttpRequestTest, AHeaderWithALineBreakIsNotSent) {
    CHttpRequest request;
    ASSERT_EQ(request.CrackUrl("POST", "https://copier1/qvr.html", "", "", 443), S_OK);
    request.ResetHeaders();
    request.AddHeader("SOAPAction", "x\r\nInjected: 1");
    request.SetStateHook(&log_);
    ASSERT_EQ(request.Start("a=b"), S_OK);
    ASSERT_TRUE(log_.waitDone());
    LONG status = 0;
    request.GetStatus(status);
    EXPECT_EQ(status, 12009);
    EXPECT_TRUE(received().empty());
}

TEST_F(HttpRequestTest, AHardCancelBeforeTheReplyEndsAtOnce) {
    sim_->script("copier1", R"([{"path": "/qvr.html", "silent": true}])");
    CHttpRequest request;
    ASSERT_EQ(request.CrackUrl("POST", "https://copier1/qvr.html", "", "", 443), S_OK);
    request.SetStateHook(&log_);
    ASSERT_EQ(request.Start("a=b"), S_OK);
    ASSERT_TRUE(sim_->waitForRequests(seen_ + 1, 10s));
    const auto begin = std::chrono::steady_clock::now();
    request.Cancel();
    ASSERT_TRUE(log_.waitDone());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    LONG status = 0;
    request.GetStatus(status);
    EXPECT_EQ(status, CHttpRequest::statusTimedOut);
}

} // namespace
