// The XML HTTP request object against a local HTTP and HTTPS server.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/errorinfo.h"
#include "com/safearray.h"
#include "net/certificate_pins.h"
#include "net/http_errors.h"
#include "testsupport/peers.h"
#include "xml/xmlhttp.h"

namespace {

namespace fs = std::filesystem;
using tessaly::net::http::CertificatePins;
namespace error = tessaly::net::http::error;
using tessaly::net::testing::Certificate;

// TMPDIR is honoured when set, with /tmp as the fallback. Creating a directory that already exists
// is no error, so each caller can ask for the path again.
fs::path scratch() {
    const char* tmp = std::getenv("TMPDIR");
    auto dir = fs::path(tmp ? tmp : "/tmp") / "xmlhttp";
    fs::create_directories(dir);
    return dir;
}

// The shared HTTP peer on a loopback port of its own, with the gate file of its /gate route.
class Peer {
public:
    // gate_ is declared before http_, so the path is already built when the server gets it as an
    // argument. The file is then removed, because one left by an earlier run would count as an
    // open gate.
    explicit Peer(const std::string& name, const Certificate* certificate = nullptr)
        : gate_(scratch() / (name + ".gate")),
          http_(scratch(), name, certificate, {"--gate-file", gate_.string()}) {
        fs::remove(gate_);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http_.port()) + path;
    }
    int port() const { return http_.port(); }
    // The existence of the file is the signal, so it is created empty and closed at once.
    void openGate() const { std::ofstream(gate_).close(); }

private:
    fs::path gate_;
    tessaly::net::testing::HttpPeer http_;
};

// An Automation caller leaves out an optional argument by passing VT_ERROR with
// DISP_E_PARAMNOTFOUND. That differs from VT_EMPTY, which is a value that was passed.
VARIANT missing() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

CComPtr<IXMLHTTPRequest> newRequest() {
    CComPtr<IXMLHTTPRequest> request;
    EXPECT_EQ(tessaly::xml::createXmlHttpRequest(IID_IXMLHTTPRequest, reinterpret_cast<void**>(&request)),
              S_OK);
    return request;
}

// Requests are synchronous here unless a test asks otherwise, whereas the object itself takes a
// missing async argument as true. The user and password variants are bitwise copies that are not
// cleared here, so the caller keeps ownership of their strings and must keep them alive during the
// call.
HRESULT open(IXMLHTTPRequest* request, const std::string& verb, const std::string& url, bool async = false,
             VARIANT user = missing(), VARIANT password = missing()) {
    CComBSTR method{std::string_view(verb)}, target{std::string_view(url)};
    return request->open(method, target, CComVariant(async), user, password);
}

HRESULT header(IXMLHTTPRequest* request, const std::string& name, const std::string& value) {
    CComBSTR n{std::string_view(name)}, v{std::string_view(value)};
    return request->setRequestHeader(n, v);
}

// Takes the getter as a member pointer so that the string properties share one path. The BSTR
// belongs to the caller, so it is copied to UTF-8 and then freed. A getter that fails is recorded
// as a test failure, and out stays null unless the getter wrote to it.
std::string text(HRESULT (IXMLHTTPRequest::*get)(BSTR*), IXMLHTTPRequest* request) {
    BSTR out = nullptr;
    EXPECT_EQ((request->*get)(&out), S_OK);
    const std::string value = tessaly::com::toUtf8(tessaly::com::view(out));
    SysFreeString(out);
    return value;
}

std::string responseText(IXMLHTTPRequest* request) {
    return text(&IXMLHTTPRequest::get_responseText, request);
}

LONG status(IXMLHTTPRequest* request) {
    LONG value = 0;
    EXPECT_EQ(request->get_status(&value), S_OK);
    return value;
}

LONG readyState(IXMLHTTPRequest* request) {
    // Starts at -1, which is no ready state, so a getter that writes nothing cannot pass for state
    // 0.
    LONG value = -1;
    EXPECT_EQ(request->get_readyState(&value), S_OK);
    return value;
}

// The description of the thread's error info, empty when there is none.
std::string errorDescription() {
    CComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so a second call straight
    // after finds none. Tests that need the text more than once have to keep the returned string.
    if (GetErrorInfo(0, &info) != S_OK || !info) {
        return {};
    }
    BSTR description = nullptr;
    info->GetDescription(&description);
    const std::string out = tessaly::com::toUtf8(tessaly::com::view(description));
    SysFreeString(description);
    return out;
}

CComVariant bytes(const std::string& data) {
    CComVariant v;
    // The type is set before the array is attached so that the variant's destructor destroys the
    // array with it. The copy goes by length, so zero bytes in the data are kept.
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(data.size()));
    void* raw = nullptr;
    SafeArrayAccessData(v.parray, &raw);
    std::copy(data.begin(), data.end(), static_cast<char*>(raw));
    SafeArrayUnaccessData(v.parray);
    return v;
}

std::string hex(const std::string& data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Reading each character as unsigned keeps both digit indexes within 0 to 15. The byte C3
    // gives 12 and 3, hence "c3"; as a negative char the shift would index before the table.
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class XmlHttp : public ::testing::Test {
protected:
    // One server serves the whole suite, so its gate file outlives the test that opened it. A test
    // that needs a closed gate has to see to that itself.
    static void SetUpTestSuite() { plain_ = std::make_unique<Peer>("plain"); }
    static void TearDownTestSuite() { plain_.reset(); }
    static std::unique_ptr<Peer> plain_;
};
std::unique_ptr<Peer> XmlHttp::plain_;

TEST(XmlHttpObject, AnswersTheRequestItsDispatchAndErrorInfoSupport) {
    auto request = newRequest();
    for (const IID& iid : {IID_IUnknown, IID_IDispatch, IID_IXMLHTTPRequest, IID_ISupportErrorInfo}) {
        CComPtr<IUnknown> as;
        EXPECT_EQ(request->QueryInterface(iid, reinterpret_cast<void**>(&as)), S_OK);
    }
    CComPtr<IUnknown> stream;
    EXPECT_EQ(request->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)), E_NOINTERFACE);
}

TEST_F(XmlHttp, StatusStatusTextAndBody) {
    struct Case {
        int status;
        const char* text;
    };
    // An error status is still a completed exchange: send returns S_OK for 404 and 500 as well,
    // and the number is found in get_status. A synchronous request goes from state 0 to 1 on open
    // and is at 4 by the time send returns.
    for (const Case& c : {Case{200, "OK"}, Case{404, "Not Found"}, Case{500, "Internal Server Error"}}) {
        auto request = newRequest();
        EXPECT_EQ(readyState(request), 0);
        ASSERT_EQ(open(request, "GET", plain_->url("/status/" + std::to_string(c.status))), S_OK);
        EXPECT_EQ(readyState(request), 1);
        ASSERT_EQ(request->send(missing()), S_OK);
        EXPECT_EQ(readyState(request), 4);
        EXPECT_EQ(status(request), c.status);
        EXPECT_EQ(text(&IXMLHTTPRequest::get_statusText, request), c.text);
        EXPECT_EQ(responseText(request), "status " + std::to_string(c.status));
    }
}

TEST_F(XmlHttp, ReplyHeaderByName) {
    auto request = newRequest();
    ASSERT_EQ(open(request, "POST", plain_->url("/status/200?setting=949")), S_OK);
    ASSERT_EQ(request->send(missing()), S_OK);
    // Header names match without regard to case, so both spellings find the same value. A header
    // that is absent gives S_FALSE with an empty string, which a check with SUCCEEDED would not
    // tell apart from a header that was found.
    for (const char16_t* name : {u"Extend-varno-setting-status", u"extend-VARNO-setting-status"}) {
        BSTR value = nullptr;
        EXPECT_EQ(request->getResponseHeader(CComBSTR(name), &value), S_OK);
        EXPECT_EQ(tessaly::com::view(value), u"949");
        SysFreeString(value);
    }
    BSTR none = nullptr;
    EXPECT_EQ(request->getResponseHeader(CComBSTR(u"X-Missing"), &none), S_FALSE);
    EXPECT_EQ(tessaly::com::view(none), u"");
    SysFreeString(none);
}

TEST_F(XmlHttp, ServerReceivesTheHeadersAndBodyBytes) {
    static constexpr char raw[] = "deskprofilename=caf\xC3\xA9&raw=\x00\xFF\r\n";
    // The length comes from the array, less its terminator, because the data holds a zero byte
    // that would cut off a string built from the pointer alone.
    const std::string form(raw, sizeof raw - 1);
    struct Case {
        const char* name;
        CComVariant body;
        std::string sent;
    };
    // A byte array is sent unchanged, text is sent as UTF-8, so U+00E9 becomes C3 A9, and an empty
    // variant sends no body. The server reports the body in hex, which lets the bytes be compared
    // inside its JSON reply.
    const Case cases[] = {{"bytes", bytes(form), form},
                          {"text", CComVariant(u"a=1&b=\u00e9"), "a=1&b=\xC3\xA9"},
                          {"none", CComVariant(), ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = newRequest();
        ASSERT_EQ(open(request, "POST", plain_->url("/echo.json")), S_OK);
        for (const auto& [name, value] : {std::pair{"Cache-Control", "no-cache"},
                                          {"Connection", "Keep-Alive"},
                                          {"charset", "UTF-8"},
                                          {"Content-Type", "application/x-www-form-urlencoded"}}) {
            ASSERT_EQ(header(request, name, value), S_OK);
        }
        ASSERT_EQ(request->send(c.body), S_OK);
        const std::string echo = responseText(request);
        EXPECT_NE(echo.find("\"method\": \"POST\""), std::string::npos) << echo;
        EXPECT_NE(echo.find("\"body\": \"" + hex(c.sent) + "\""), std::string::npos) << echo;
        const auto cache = echo.find("\"Cache-Control: no-cache\""),
                   keep = echo.find("\"Connection: Keep-Alive\""), charset = echo.find("\"charset: UTF-8\""),
                   type = echo.find("\"Content-Type: application/x-www-form-urlencoded\"");
        // The headers must arrive in the order they were set. Checking the last position is enough
        // to catch a missing one: npos is the largest value, so an earlier header that was not
        // found would fail its EXPECT_LT.
        ASSERT_NE(type, std::string::npos) << echo;
        EXPECT_LT(cache, keep);
        EXPECT_LT(keep, charset);
        EXPECT_LT(charset, type);
    }
}

TEST_F(XmlHttp, BasicCredentialsFromOpen) {
    struct Case {
        VARIANT user;
        VARIANT password;
        LONG status;
        const char* body;
    };
    // The cases below hold plain VARIANT copies of these, which share the same string pointers, so
    // these objects have to outlive the loop.
    const CComVariant user(u"user"), secret(u"secret"), wrong(u"wrong");
    // Missing and wrong credentials both end as an ordinary 401 reply with an empty body, not as a
    // failure of send.
    for (const Case& c : {Case{missing(), missing(), 401, ""}, Case{user, secret, 200, "welcome"},
                          Case{user, wrong, 401, ""}}) {
        auto request = newRequest();
        ASSERT_EQ(open(request, "GET", plain_->url("/basic"), false, c.user, c.password), S_OK);
        ASSERT_EQ(request->send(missing()), S_OK);
        EXPECT_EQ(status(request), c.status);
        EXPECT_EQ(responseText(request), c.body);
    }
}

TEST_F(XmlHttp, ConnectionFailureIsTheClientsNumber) {
    auto request = newRequest();
    // Relies on nothing listening on loopback port 1. Opening succeeds because it makes no
    // connection; the failure shows up in send.
    ASSERT_EQ(open(request, "GET", "http://127.0.0.1:1/"), S_OK);
    const HRESULT failed = HRESULT_FROM_WIN32(error::CannotConnect);
    EXPECT_EQ(request->send(missing()), failed);
    // Has to be read before another call on this thread can replace or clear the error info.
    EXPECT_EQ(errorDescription(), tessaly::net::http::errorText(error::CannotConnect));
    // A failed request still counts as done. The getters then repeat the HRESULT of send instead
    // of returning a status of 0 or an empty text, and the output string stays null.
    EXPECT_EQ(readyState(request), 4);
    LONG value = 0;
    EXPECT_EQ(request->get_status(&value), failed);
    BSTR body = nullptr;
    EXPECT_EQ(request->get_responseText(&body), failed);
    EXPECT_EQ(body, nullptr);
}

TEST_F(XmlHttp, ReplyTextInTheCharsetOfItsContentType) {
    auto request = newRequest();
    ASSERT_EQ(open(request, "GET", plain_->url("/latin1")), S_OK);
    ASSERT_EQ(request->send(missing()), S_OK);
    // The getter returns UTF-16 and the helper turns it into UTF-8, so the accented letter is
    // compared as C3 A9 whatever bytes the server sent for it.
    EXPECT_EQ(responseText(request), "caf\xC3\xA9");
}

TEST_F(XmlHttp, AsynchronousSendReturnsAndReachesDone) {
    auto request = newRequest();
    CComBSTR method(u"GET"), url{std::string_view(plain_->url("/gate"))};
    ASSERT_EQ(request->open(method, url, missing(), missing(), missing()), S_OK); // async by default
    ASSERT_EQ(request->send(missing()), S_OK);
    // The gate is still closed, so the reply cannot have finished and these checks do not race
    // with the transfer. While it runs, the status is refused with E_PENDING, and error info is
    // set for that too.
    EXPECT_EQ(readyState(request), 1);
    LONG value = 0;
    EXPECT_EQ(request->get_status(&value), E_PENDING);
    EXPECT_FALSE(errorDescription().empty());
    plain_->openGate();
    // Completion is found by polling. The deadline turns a transfer that never ends into a failed
    // assertion after 20 seconds instead of a hanging test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readyState(request) != 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(readyState(request), 4);
    EXPECT_EQ(status(request), 200);
    EXPECT_EQ(responseText(request), "opened");
}

TEST_F(XmlHttp, ReleasedOrReopenedWhileARequestRuns) {
    // This is the gate path that Peer builds from the name "plain", and the two must stay the
    // same. A file left by the asynchronous test would let both transfers finish at once, so
    // neither would still be running when it is released or reopened.
    fs::remove(scratch() / "plain.gate");
    auto running = newRequest();
    ASSERT_EQ(open(running, "GET", plain_->url("/gate"), true), S_OK);
    ASSERT_EQ(running->send(missing()), S_OK);
    running.Release(); // the transfer is cancelled; nothing waits for the gate

    auto reused = newRequest();
    ASSERT_EQ(open(reused, "GET", plain_->url("/gate"), true), S_OK);
    ASSERT_EQ(reused->send(missing()), S_OK);
    // Opening again while a transfer runs drops that transfer and starts over at state 1. The 204
    // shows that the result belongs to the second request and not to the gated one.
    ASSERT_EQ(open(reused, "GET", plain_->url("/status/204")), S_OK);
    EXPECT_EQ(readyState(reused), 1);
    ASSERT_EQ(reused->send(missing()), S_OK);
    EXPECT_EQ(status(reused), 204);
}

TEST_F(XmlHttp, BadInputIsRefusedAndLosesNothing) {
    auto request = newRequest();
    // Before a successful open there is no request to add a header to or to send, so both calls
    // are E_UNEXPECTED.
    EXPECT_EQ(header(request, "Cache-Control", "no-cache"), E_UNEXPECTED);
    EXPECT_FALSE(errorDescription().empty());
    EXPECT_EQ(request->send(missing()), E_UNEXPECTED);

    struct BadUrl {
        const char* url;
        std::uint32_t code;
    };
    // Besides a foreign scheme, these cover a relative URL, user info, a port above 65535, a colon
    // with no port after it and a space in the host. Each code comes back wrapped by
    // HRESULT_FROM_WIN32.
    for (const BadUrl& c :
         {BadUrl{"ftp://127.0.0.1/", error::UnrecognizedScheme}, BadUrl{"echo", error::InvalidUrl},
          BadUrl{"http://user:pw@127.0.0.1/", error::InvalidUrl},
          BadUrl{"http://127.0.0.1:99999/", error::InvalidUrl},
          BadUrl{"http://127.0.0.1:/", error::InvalidUrl}, BadUrl{"http://co pier/x", error::InvalidUrl}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(open(request, "GET", c.url), HRESULT_FROM_WIN32(c.code));
        const std::string description = errorDescription();
        EXPECT_FALSE(description.empty());
        EXPECT_EQ(description.find("pw"), std::string::npos) << description; // no secret in the error info
    }
    // The method is written into the request line, so one with spaces or line breaks could add
    // text of its own there. After these refusals the object is still in state 0, as if open had
    // not been called.
    EXPECT_EQ(open(request, "GET /x HTTP/1.1\r\n", plain_->url("/echo.json")),
              HRESULT_FROM_WIN32(error::InvalidOption));
    EXPECT_EQ(readyState(request), 0);

    ASSERT_EQ(open(request, "POST", plain_->url("/echo.json")), S_OK);
    // A line break in the value would start a second header, and a colon in the name would move
    // the point where the value begins. The accepted X-Kept header that follows shows that
    // refusals leave the request usable.
    EXPECT_EQ(header(request, "X-Injected", "a\r\nEvil: b"), E_INVALIDARG);
    EXPECT_EQ(header(request, "X-Name: b", "c"), E_INVALIDARG);
    EXPECT_EQ(header(request, "", "c"), E_INVALIDARG);
    EXPECT_FALSE(errorDescription().empty());
    ASSERT_EQ(header(request, "X-Kept", "yes"), S_OK);
    LONG value = 0;
    EXPECT_EQ(request->get_status(&value), E_PENDING);
    // A number and an array of anything but bytes are refused as bodies. The refusal does not use
    // up the request, so the send further down still works.
    EXPECT_EQ(request->send(CComVariant(42)), E_INVALIDARG);
    CComVariant numbers;
    numbers.vt = VT_ARRAY | VT_I4;
    numbers.parray = SafeArrayCreateVector(VT_I4, 0, 2);
    EXPECT_EQ(request->send(numbers), E_INVALIDARG);
    // A password without a user is refused, and this failed open must leave the earlier one in
    // place. The echo below proves it, since X-Kept was set before this call.
    EXPECT_EQ(open(request, "GET", plain_->url("/echo.json"), false, missing(), CComVariant(u"secret")),
              E_INVALIDARG);

    ASSERT_EQ(request->send(bytes("kept")), S_OK);
    const std::string echo = responseText(request);
    EXPECT_NE(echo.find("\"X-Kept: yes\""), std::string::npos) << echo;
    EXPECT_EQ(echo.find("Evil"), std::string::npos) << echo;
    EXPECT_NE(echo.find(hex("kept")), std::string::npos) << echo;
    // A request can be sent once. Another send, or a late header, needs a new open first.
    EXPECT_EQ(request->send(missing()), E_UNEXPECTED);
    EXPECT_EQ(header(request, "X-Late", "no"), E_UNEXPECTED);
}

// HTTPS to "copier.test", served from a loopback port through the test endpoint map.
TEST(XmlHttpTls, SelfSignedRefusedUnlessPinned) {
    const Certificate certificate = tessaly::net::testing::selfSigned(scratch(), "copier", "copier.test");
    Peer peer("tls", &certificate);
    // The map sends connections for copier.test port 443 to the peer's loopback port, while the
    // URL and the certificate keep the host name. The variable belongs to the whole process, so it
    // is removed at the end.
    const std::string map = "copier.test:443=127.0.0.1:" + std::to_string(peer.port());
    setenv("TESSALY_TEST_HTTP_ENDPOINTS", map.c_str(), 1);

    auto refused = newRequest();
    ASSERT_EQ(open(refused, "GET", "https://copier.test/status/200"), S_OK);
    // The certificate is signed by itself, so the transfer fails in send with the invalid
    // authority code. The open before it succeeds because no connection is made yet.
    EXPECT_EQ(refused->send(missing()), HRESULT_FROM_WIN32(error::SecureInvalidCa));
    EXPECT_EQ(errorDescription(), tessaly::net::http::errorText(error::SecureInvalidCa));

    // The pin ties this host to one fingerprint and makes the same certificate acceptable. The
    // pins are shared by the process, so this one is taken back afterwards to keep it from
    // affecting other tests.
    CertificatePins::instance().pin("copier.test", certificate.fingerprint);
    auto pinned = newRequest();
    ASSERT_EQ(open(pinned, "POST", "https://copier.test/status/200?setting=0"), S_OK);
    ASSERT_EQ(pinned->send(bytes("a=1")), S_OK);
    EXPECT_EQ(status(pinned), 200);
    CertificatePins::instance().unpin("copier.test");
    unsetenv("TESSALY_TEST_HTTP_ENDPOINTS");
}

} // namespace
