// The FTP receive service in the server process, with the stand-in FTP server object that the bus starts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "XBSDKInternal_proxy.h"
#include "XBSDKLib_dispatch.h"
#include "com/connectionpoint.h"
#include "com/dispatch_impl.h"
#include "com/errorinfo.h"
#include "com/remoting/activeobjects.h"
#include "com/safearray.h"
#include "data_files.h"
#include "saved_contents.h"
#include "server_process.h"
#include "service/host_identity.h"
#include "service/stored_password.h"
#include "service_event_text.h"
#include "standin_quarrine_client.h"
#include "standin_service.h"
#include "testsupport/free_port.h"

namespace casperon {
namespace {

namespace fs = std::filesystem;
using testing::BusNamePid;
using testing::CallBus;
using testing::ErrorText;
using testing::Eventually;
using testing::Lint;
using testing::ProcessGone;
using testing::SavedContents;
using testing::ServiceEventSink;
using testing::StandIn;
using testing::StandInList;
using testing::StandInLog;
using testing::StandInPid;

// Owns one descriptor, with a negative number standing for none. Copying is deleted because two
// owners would close the same number twice, and by the second close that number could already
// belong to another socket of the test.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes what is held before taking the new descriptor. Called without an argument it just
    // closes, which lets a test choose the moment at which a port stops listening instead of
    // waiting for the end of the scope.
    void reset(int fd = -1) {
        // Zero is a valid descriptor, so the test is for a negative number and not for zero.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A socket bound to a free port of every address, listening or not; its port.
std::uint16_t BindFreePort(Fd& socket, bool listen) {
    // The descriptor goes into the caller's Fd, so the port stays taken for as long as the caller
    // keeps that object and does not reset it.
    socket.reset(::socket(AF_INET, SOCK_STREAM, 0));
    const int reuse = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // The zeroed address is what picks the port: port 0 asks the kernel for a free one, and
    // address 0 is INADDR_ANY, so the port is held on the loopback address as well.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The checks are EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand
    // in a function that returns the port.
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (listen) {
        EXPECT_EQ(::listen(socket.get(), 1), 0);
    }
    // The kernel chose the port at bind, so it has to be read back from the socket; the local
    // address still holds 0 until then.
    socklen_t length = sizeof address;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Gives a number and no socket. Nothing in the test holds this port afterwards, unlike one from
// BindFreePort, so the server can bind it itself.
std::uint16_t FreePort() {
    return tessaly::testing::freeServerPort();
}

// The buffer needs 11 characters: the two of "0x", eight digits and the terminating zero. The cast
// is there because an HRESULT is signed and %X takes an unsigned value; E_FAIL gives "0x80004005".
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The document text with the value of the first property of that name replaced.
std::string WithValue(std::string xml, const std::string& name, const std::string& text) {
    // The name is searched together with both of its quotes, so "port" does not stop at
    // "prevport". A document without the property comes back unchanged, with no failure reported.
    // The new text goes in as it stands, so characters that XML reserves must be escaped by the
    // caller.
    const auto property = xml.find("<property name=\"" + name + "\"");
    if (property == std::string::npos)
        return xml;
    // The property must have a value element: the search does not stop at the end of the property
    // and would otherwise find the value of a later one.
    const auto value = xml.find("<value", property);
    const auto open = xml.find('>', value);
    // An empty value is written as a single closed tag, which has no text to replace. The whole
    // tag is exchanged, so "<value/>" with the text 5000 becomes "<value>5000</value>"; attributes
    // of such a tag are lost.
    if (xml[open - 1] == '/') {
        xml.replace(value, open + 1 - value, "<value>" + text + "</value>");
        return xml;
    }
    // Here just the characters between the two tags are exchanged, and the attributes of the value
    // stay.
    xml.replace(open + 1, xml.find("</value>", open) - open - 1, text);
    return xml;
}

// Replaces all occurrences. The search goes on behind the inserted text, so the new text may
// contain the old: ProfileRewrites puts its copiers in front of "</casperon>" that way, and
// searching from the same place would find the inserted tag again without end. The text searched
// for must not be empty.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class FtpServiceProcess : public testing::ServerProcess {
protected:
    void SetUp() override {
        ServerProcess::SetUp();
        tessaly::com::remoting::registerXBSDKInternalMarshalers();
        // An ASSERT inside a helper leaves just that helper. The wrapper makes its fatal failure
        // end this function as well; the same holds wherever the tests call a helper like this.
        ASSERT_NO_FATAL_FAILURE(testing::RegisterStandInService());
        GVariant* reloaded = CallBus("ReloadConfig", nullptr, nullptr);
        if (reloaded)
            g_variant_unref(reloaded);
        // TESSALY_ROOT must be set by now, because a path cannot be made from a null pointer.
        root = std::getenv("TESSALY_ROOT");
        fs::remove(root / "standin-quarrine.log");
        fs::remove(root / "standin-quarrine.exit");
    }
    void TearDown() override {
        service.Release();
        if (const pid_t pid = StandInPid(); pid > 0) {
            ::kill(pid, SIGTERM);
            // Waits for the process to be gone and not merely signalled; otherwise the next test
            // could still find it, and tests that expect a pid of 0 would fail.
            EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }));
        }
        ServerProcess::TearDown();
    }

    // Looks a service up by its position or its id. The collection is asked for anew at each call,
    // and the first failing code is returned unchanged, so a test can tell apart what went wrong.
    HRESULT Item(const VARIANT& index, CComPtr<IVarnoXBService>& out) {
        // The holder is reused by tests that attach again, and its address may be taken for an out
        // parameter only while it is empty; a reference still in it would be overwritten and lost.
        out.Release();
        CComPtr<IVarnoXBServices> services;
        if (const HRESULT hr = application->get_Services(&services); FAILED(hr))
            return hr;
        return services->get_Item(index, &out);
    }
    // The application object and its service "ftp", whose subtree is then built.
    void Attach() {
        // Item goes through the application object, so it has to be there first. Nothing here
        // calls the FTP server, and the subtree test checks that none has been started by then.
        ASSERT_EQ(Activate(application), S_OK);
        ASSERT_EQ(Item(CComVariant(u"ftp"), service), S_OK);
    }
    // Cuts the first service element out of the document, including its end tag; the 10 added at
    // the end is the length of "</service>". The space after "<service" keeps "<services>" from
    // matching. A document without a complete service element gives an empty string.
    std::string ServiceXml() {
        const std::string xml = DocumentXml();
        const auto start = xml.find("<service ");
        const auto end = xml.find("</service>", start);
        return start == std::string::npos || end == std::string::npos ? std::string()
                                                                      : xml.substr(start, end + 10 - start);
    }
    // The service element's children but the framework's events.
    std::string ServiceChildren() {
        // Strips the part that changes with event registrations, so that the rest can be compared
        // with a fixed text. The pattern takes an events element with content as well as an empty
        // one.
        std::string xml = ServiceXml();
        xml = std::regex_replace(xml, std::regex("<events [^>]*>.*?</events>|<events [^>]*/>"), "");
        const auto open = xml.find('>');
        // Keeps what lies between the opening tag and the end tag. In "<service
        // a="b"><a/></service>" the opening tag ends at index 14 of 29 characters, so 29 - 14 - 1
        // - 10 = 4 characters remain, which is "<a/>".
        return open == std::string::npos ? xml : xml.substr(open + 1, xml.size() - open - 1 - 10);
    }
    // Replaces a part of the document's text, which must be there.
    void EditDocument(const std::string& from, const std::string& to) {
        // The check comes before the edit because Replace does nothing when the text is absent;
        // the test would then go on with an unchanged document and could pass without having tried
        // anything. Replace changes all occurrences, so the text should be specific enough.
        const std::string xml = DocumentXml();
        ASSERT_NE(xml.find(from), std::string::npos) << from << "\n" << xml;
        ASSERT_NO_FATAL_FAILURE(RestoreDocument(tessaly::com::toUtf16(Replace(xml, from, to))));
    }
    // Changes the port in the document and sends no notification itself; tests that want the
    // service to act on it call OnAfterChange next. WithValue takes the first "port" of the
    // document, which is the service's own even in ProfileRewrites, where the profiles with their
    // ports come behind it.
    void SetPort(std::uint16_t port) {
        ASSERT_NO_FATAL_FAILURE(
            RestoreDocument(tessaly::com::toUtf16(WithValue(DocumentXml(), "port", std::to_string(port)))));
    }

    static std::vector<std::string> Calls(std::string_view call) { return testing::StandInCalls(call); }
    static void Ask(DISPID id, std::vector<CComVariant> arguments = {}) {
        testing::AskStandIn(id, std::move(arguments));
    }
    // The interface through which property changes are reported to the service. The tests call it
    // themselves, so a notification can carry a value that differs from the document's and show
    // which of the two is used.
    CComPtr<IVarnoXBNotify> Notify() {
        CComPtr<IVarnoXBNotify> notify;
        EXPECT_EQ(service->QueryInterface(IID_IVarnoXBNotify, reinterpret_cast<void**>(&notify)), S_OK);
        return notify;
    }
    // The failures are not fatal, since the function returns a value. A missing interface leaves
    // the point null, and the guard keeps the null container from being called.
    CComPtr<IConnectionPoint> EventPoint() {
        CComPtr<IConnectionPointContainer> container;
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(
            service->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
            S_OK);
        if (container) {
            EXPECT_EQ(container->FindConnectionPoint(DIID__IVarnoXBServiceEvents, &point), S_OK);
        }
        return point;
    }
    // Returns the plain pointer for reading the events, while the caller's holder owns the object.
    // CreateInstance hands the object out with a reference count of zero, so the assignment to the
    // holder takes the first reference, and the plain pointer is valid just as long as the holder
    // keeps it.
    CComObject<ServiceEventSink>* NewSink(CComPtr<IDispatch>& held) {
        CComObject<ServiceEventSink>* sink = nullptr;
        CComObject<ServiceEventSink>::CreateInstance(&sink);
        held = sink;
        return sink;
    }

    fs::path root;
    // Released by several tests in the middle, because the next lookup then counts as a new
    // attachment.
    CComPtr<IVarnoXBService> service;
};

// The subtree of a new service element; the host's values, the FTP root and the adapter state in braces.
constexpr char kBuiltSubtree[] =
    R"(<count persist="false">0</count>)"
    R"(<properties>)"
    R"(<property name="hostip" type="STRING" option="REQUIRED" status="OK" access="READONLY" notifyonload="true" )"
    R"(notifybeforechange="false" notifyafterchange="false" )"
    R"(persist="false"><value>{hostip}</value><default>1.1.1.1</default></property>)"
    R"(<property name="prevhostip" type="STRING" option="REQUIRED" status="OK" access="READWRITE" )"
    R"(notifyonload="true" notifybeforechange="false" notifyafterchange="false" )"
    R"(persist="true"><value>{hostip}</value><default>1.1.1.1</default></property>)"
    R"(<property name="prevnetworkid" type="STRING" option="REQUIRED" status="OK" access="READWRITE" )"
    R"(notifyonload="true" notifybeforechange="false" notifyafterchange="false" )"
    R"(persist="true"><value>{hostip}</value><default>1.1.1.1</default></property>)"
    R"(<property name="hostname" type="STRING" option="REQUIRED" status="OK" access="READONLY" notifyonload="true" )"
    R"(notifybeforechange="false" notifyafterchange="false" persist="false"><value>{hostname}</value></property>)"
    R"(<property name="prevhostname" type="STRING" option="REQUIRED" status="OK" access="READONLY" )"
    R"(notifyonload="true" notifybeforechange="false" notifyafterchange="false" )"
    R"(persist="true"><value>{hostname}</value></property>)"
    R"(<property name="port" type="INTEGER" option="REQUIRED" status="OK" access="READWRITE" notifyonload="true" )"
    R"(notifybeforechange="true" notifyafterchange="true" )"
    R"(persist="true"><value>4687</value><default>4687</default></property>)"
    R"(<property name="prevport" type="INTEGER" option="REQUIRED" status="OK" access="READONLY" notifyonload="true" )"
    R"(notifybeforechange="false" notifyafterchange="false" )"
    R"(persist="true"><value>4687</value><default>4687</default></property>)"
    R"(<property name="keeporiginal" type="BOOLEAN" option="REQUIRED" status="OK" access="READWRITE" )"
    R"(notifyonload="true" notifybeforechange="false" notifyafterchange="false" )"
    R"(persist="true"><value>false</value><default>false</default></property>)"
    R"(<property name="backward_compatible" type="BOOLEAN" option="REQUIRED" status="OK" access="READWRITE" )"
    R"(notifyonload="true" notifybeforechange="false" notifyafterchange="false" )"
    R"(persist="true"><value>true</value><default>true</default></property>)"
    R"(<property name="staticIP" type="BOOLEAN" option="REQUIRED" status="OK" access="READONLY" notifyonload="true" )"
    R"(notifybeforechange="false" notifyafterchange="false" persist="false"><value>{static}</value></property>)"
    R"(<property name="hostdomainname" type="STRING" option="REQUIRED" status="OK" access="READONLY" )"
    R"(notifyonload="true" notifybeforechange="false" notifyafterchange="false" )"
    R"(persist="false"><value>{domain}</value></property>)"
    R"(<property name="prevhostdomainname" type="STRING" option="REQUIRED" status="OK" access="READONLY" )"
    R"(notifyonload="true" notifybeforechange="false" notifyafterchange="false" )"
    R"(persist="true"><value>{domain}</value></property>)"
    R"(<property name="autoprofileupdate" type="BOOLEAN" option="REQUIRED" status="OK" access="READWRITE" )"
    R"(notifyonload="true" notifybeforechange="true" notifyafterchange="true" )"
    R"(persist="true"><value>true</value></property>)"
    R"(<property name="accounts" type="OBJECT" option="REQUIRED" status="OK" access="READONLY" notifyonload="true" )"
    R"(notifybeforechange="true" notifyafterchange="true" persist="true"><value progid="XBSDK.VarnoXBFTPAccounts.1" )"
    R"(objectref="/casperon/services/service[@serviceID='ftp']/%id%" )"
    R"(fileref="">users</value><default progid="XBSDK.VarnoXBFTPAccounts.1" )"
    R"(objectref="/casperon/services/service[@serviceID='ftp']/%id%" fileref="">users</default></property>)"
    R"(<property name="ipfilter" type="OBJECT" option="REQUIRED" status="OK" access="READONLY" notifyonload="true" )"
    R"(notifybeforechange="true" notifyafterchange="true" persist="true"><value progid="XBSDK.VarnoXBFTPIPFilter.1" )"
    R"(objectref="/casperon/services/service[@serviceID='ftp']/%id%" )"
    R"(fileref="">ipfiltering</value><default progid="XBSDK.VarnoXBFTPIPFilter.1" )"
    R"(objectref="/casperon/services/service[@serviceID='ftp']/%id%" fileref="">ipfiltering</default></property>)"
    R"(<property name="typefilter" type="OBJECT" option="REQUIRED" status="OK" access="READONLY" notifyonload="true" )"
    R"(notifybeforechange="true" notifyafterchange="true" )"
    R"(persist="true"><value progid="casperon.VarnoXBFTPExtFilter.1" )"
    R"(objectref="/casperon/services/service[@serviceID='ftp']/%id%" )"
    R"(fileref="">typefiltering</value><default progid="casperon.VarnoXBFTPExtFilter.1" )"
    R"(objectref="/casperon/services/service[@serviceID='ftp']/%id%" )"
    R"(fileref="">typefiltering</default></property></properties>)"
    R"(<users notifyafterchange="true"><user name="anonymous" password="" notifyafterchange="true">)"
    R"(<directorylist><directory name="{ftproot}" alias="/" allowdownload="false" allowupload="true" )"
    R"(allowcreatedir="false" allowrename="false" allowdelete="false"/></directorylist></user></users>)"
    R"(<ipfiltering notifyafterchange="true" filtermode="allow"><allowediplist><ip>*</ip></allowediplist>)"
    R"(<excludediplist><ip>0.0.0.0</ip></excludediplist></ipfiltering>)"
    R"(<typefiltering notifyafterchange="true" )"
    R"(filtermode="allow"><allowedextlist><fileext>TIFF</fileext><fileext>TIF</fileext><fileext>PDF</fileext><fileext)"
    R"(>XML</fileext><fileext>JPG</fileext><fileext>JPEG</fileext><fileext>XPS</fileext><fileext>XLSX</fileext><filee)"
    R"(xt>PPTX</fileext><fileext>DOCX</fileext><fileext>RTF</fileext><fileext>TXT</fileext><fileext>VCF</fileext><fil)"
    R"(eext>CSV</fileext></allowedextlist>)"
    R"(<excludedextlist><fileext>EXE</fileext></excludedextlist></typefiltering>)";

// Fills the braces with this PC's values, which the test computes with the same functions that
// describe the host to the service. "{hostip}" stands in three properties and "{hostname}" and
// "{domain}" in two, which Replace covers in one go; "%id%" is no placeholder of the test and
// stays as text.
std::string BuiltSubtree() {
    std::string text = kBuiltSubtree;
    const std::string address = GetHostIP();
    for (const auto& [from, to] :
         {std::pair{std::string("{hostip}"), address.empty() ? "1.1.1.1" : address},
          std::pair{std::string("{hostname}"), GetHostName()},
          std::pair{std::string("{domain}"), GetHostDomainName()},
          std::pair{std::string("{static}"), std::string(IsStaticIP() ? "true" : "false")},
          std::pair{std::string("{ftproot}"), QVR::GetFtpRootFolder()}})
        text = Replace(text, from, to);
    return text;
}

// Compares the whole text and not single properties, so a changed attribute, order or default is
// noticed. The same comparison after a second lookup shows that building is not repeated.
TEST_F(FtpServiceProcess, TheSubtreeIsBuiltOnceAndExactly) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    EXPECT_EQ(ServiceChildren(), BuiltSubtree());
    // By position, the same object; asked again, nothing is added.
    CComPtr<IVarnoXBService> first;
    // Positions count from 1; the test of the failures shows that 0 is out of bounds.
    ASSERT_EQ(Item(CComVariant(1), first), S_OK);
    CComPtr<IUnknown> a, b;
    // COM promises equal pointers for the same object just for IID_IUnknown. Pointers to other
    // interfaces of one object may differ, so both are asked for their IUnknown before they are
    // compared.
    service->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(ServiceChildren(), BuiltSubtree());
    CComBSTR id;
    ASSERT_EQ(service->get_ID(&id), S_OK);
    EXPECT_EQ(id.utf8(), "ftp");
    EXPECT_EQ(StandInPid(), 0) << "no server is started for the subtree";
}

// Shows what decides whether a subtree is built: with an empty properties element in place,
// neither properties nor users nor filters are added.
TEST_F(FtpServiceProcess, AnExistingPropertiesElementIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    // The reference goes before the edit, so that the lookup below attaches anew and would have
    // the occasion to build.
    service.Release();
    ASSERT_NO_FATAL_FAILURE(EditDocument(ServiceChildren(), "<properties/>"));
    ASSERT_EQ(Item(CComVariant(u"ftp"), service), S_OK);
    EXPECT_EQ(ServiceChildren(), "<properties/>");
}

// Checks three things for each wrong index: the code, the chain of error texts, and that no object
// comes out. The document is compared at the end, as a failed lookup must not leave a new element
// behind.
TEST_F(FtpServiceProcess, ItemFailuresAnswerTheirCodesWithTheirErrorChains) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    const std::string before = DocumentXml();
    CComPtr<IVarnoXBServices> services;
    ASSERT_EQ(application->get_Services(&services), S_OK);
    LONG count = 0;
    ASSERT_EQ(services->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    // A variant of type VT_NULL differs from a default one, which is VT_EMPTY, so both are tried.
    CComVariant null;
    null.vt = VT_NULL;
    struct Case {
        const char* what;
        CComVariant index;
        HRESULT expected;
        bool outOfBounds;
    };
    // Both int and short are taken as positions, so these fail by range, while a real number fails
    // by its type. The id is compared with its case, so "FTP" is unknown. The ids with quotes are
    // shaped like parts of a query and must be treated as plain unknown ids, with E_FAIL like the
    // others.
    const Case cases[] = {
        {"position 0", CComVariant(0), TLB_QVR_E_OUT_OF_BOUNDS, true},
        {"position 2", CComVariant(static_cast<SHORT>(2)), TLB_QVR_E_OUT_OF_BOUNDS, true},
        {"empty", CComVariant(), E_INVALIDARG, false},
        {"null", null, E_INVALIDARG, false},
        {"real", CComVariant(1.0), E_INVALIDARG, false},
        {"FTP", CComVariant(u"FTP"), E_FAIL, false},
        {"quotes", CComVariant(u"ftp\"] | //*[@serviceID=\"ftp"), E_FAIL, false},
        {"both quotes", CComVariant(u"ftp' or '1'='1\""), E_FAIL, false},
    };
    for (const Case& c : cases) {
        CComPtr<IVarnoXBService> none;
        EXPECT_EQ(services->get_Item(c.index, &none), c.expected) << c.what;
        EXPECT_EQ(none, nullptr) << c.what;
        // Read straight after the call, before another call can replace the error information.
        const std::string text = ErrorText();
        const auto bounds = text.find("index out-of-bounds");
        const auto creation = text.find("Unable to create a service.");
        EXPECT_NE(creation, std::string::npos) << c.what << ": " << text;
        if (c.outOfBounds) {
            // This also checks that the bounds text is there: find answers npos, the largest
            // value, when it is absent, and that is not less than a found position. The order
            // means that the cause stands before the general message.
            EXPECT_LT(bounds, creation) << c.what << ": " << text;
        } else {
            EXPECT_EQ(bounds, std::string::npos) << c.what << ": " << text;
        }
    }
    EXPECT_EQ(DocumentXml(), before);
}

// Both values can be given from the document, so asking for them must not start the FTP server,
// which the last line confirms.
TEST_F(FtpServiceProcess, UrlAndVisibleWithoutAServer) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    CComBSTR url;
    ASSERT_EQ(service->get_url(&url), S_OK);
    const std::string address = GetHostIP();
    EXPECT_EQ(url.utf8(), "ftp://" + (address.empty() ? std::string("1.1.1.1") : address) + "?port=4687");
    // Set to the opposite of the expected answer, so a call that returns S_OK without writing the
    // value does not pass.
    VARIANT_BOOL visible = VARIANT_TRUE;
    EXPECT_EQ(service->get_visible(&visible), S_OK);
    EXPECT_EQ(visible, VARIANT_FALSE);
    EXPECT_EQ(StandInPid(), 0);
}

// Walks through the object model around the service: its properties, its parents, the enumeration,
// and the interfaces that say what kind of object it is.
TEST_F(FtpServiceProcess, PropertiesParentsAndTheEnumerationOfTheServices) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    // Returns "?" when a step fails, so a missing property shows up in the comparison as a
    // readable difference.
    const auto textOf = [](IVarnoXBProperties* properties, const char16_t* name) {
        CComPtr<IVarnoXBProperty> property;
        CComVariant value;
        if (FAILED(properties->get_Item(CComVariant(name), &property)) || FAILED(property->get_Value(&value)))
            return std::string("?");
        return testing::ArgumentText(value);
    };
    CComPtr<IVarnoXBProperties> own;
    ASSERT_EQ(service->get_Properties(&own), S_OK);
    EXPECT_EQ(textOf(own, u"port"), "4687");
    CComPtr<IVarnoXBServices> services;
    ASSERT_EQ(application->get_Services(&services), S_OK);
    CComPtr<IVarnoXBProperties> shared;
    ASSERT_EQ(services->get_Properties(&shared), S_OK);
    // The collection has properties of its own, separate from those of the services in it.
    EXPECT_EQ(textOf(shared, u"adapters"), "nics");

    CComPtr<IDispatch> parent;
    ASSERT_EQ(services->get_Parent(&parent), S_OK);
    CComPtr<IVarnoCasperon> top;
    EXPECT_EQ(parent->QueryInterface(IID_IVarnoCasperon, reinterpret_cast<void**>(&top)), S_OK);
    // The holder is used a second time for an out parameter, so the first parent must be given
    // back before.
    parent.Release();
    ASSERT_EQ(service->get_Parent(&parent), S_OK);
    CComPtr<IVarnoXBServices> collection;
    EXPECT_EQ(parent->QueryInterface(IID_IVarnoXBServices, reinterpret_cast<void**>(&collection)), S_OK);

    CComPtr<IUnknown> enumerator;
    ASSERT_EQ(services->get__NewEnum(&enumerator), S_OK);
    CComPtr<IEnumVARIANT> items;
    ASSERT_EQ(enumerator->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
    CComVariant first, second;
    // A null count pointer is allowed because one item is asked for. With a single service in the
    // document the first call returns it and the second must answer S_FALSE, which marks the end
    // and is no failure.
    ASSERT_EQ(items->Next(1, &first, nullptr), S_OK);
    EXPECT_EQ(items->Next(1, &second, nullptr), S_FALSE);
    CComPtr<IVarnoXBService> listed;
    ASSERT_EQ(first.pdispVal->QueryInterface(IID_IVarnoXBService, reinterpret_cast<void**>(&listed)), S_OK);
    CComBSTR id;
    EXPECT_EQ(listed->get_ID(&id), S_OK);
    EXPECT_EQ(id.utf8(), "ftp");

    CComPtr<IPersist> persist;
    ASSERT_EQ(service->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    CLSID clsid{};
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VarnoXBService);
    CComPtr<_IVarnoXBPropertyObjectMarker> marker;
    ASSERT_EQ(service->QueryInterface(IID__IVarnoXBPropertyObjectMarker, reinterpret_cast<void**>(&marker)),
              S_OK);
    CComBSTR reference;
    ASSERT_EQ(marker->GetObjectRef(&reference), S_OK);
    // The reference keeps "%id%" as it is; the id "ftp" is not filled in here.
    EXPECT_EQ(reference.utf8(), "/casperon/services/service[@serviceID='%id%']");
    CComPtr<ISupportErrorInfo> none;
    // The service does not offer ISupportErrorInfo, and callers that ask for it get E_NOINTERFACE.
    EXPECT_EQ(service->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
}

// Separates the two effects of a notification: what the FTP server is sent and what the clients
// are told. The value in the notification goes to the clients, while the server gets what stands
// in the document.
TEST_F(FtpServiceProcess, PropertyNotificationsSendTheDocumentsTextAndTellTheClients) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    const auto point = EventPoint();
    CComPtr<IDispatch> held;
    auto* sink = NewSink(held);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(held, &cookie), S_OK);
    const auto notify = Notify();
    // The advise above has already started the server and pushed the settings to it, so the count
    // is taken here and the later comparisons look just at what comes after.
    const std::size_t pushed = Calls("SetProps").size();
    // The notification says true while the document still has false. The log below shows
    // "keeporiginal=false", which proves where the value came from.
    EXPECT_EQ(notify->OnAfterChange(CComBSTR(u"keeporiginal"), CComVariant(true)), S_OK);
    EXPECT_EQ(notify->OnAfterChange(CComBSTR(u"keeporiginal"), CComVariant(u"true")), S_OK);
    EXPECT_EQ(notify->OnAfterChange(CComBSTR(u"autoprofileupdate"), CComVariant(false)), S_OK);
    EXPECT_EQ(notify->OnAfterChange(CComBSTR(u"hostip"), CComVariant(u"10.0.0.1")), S_OK);
    // Four notifications give two SetProps. The two for keeporiginal produce one between them, and
    // hostip, which is READONLY in the document, is not sent.
    const auto sent = Calls("SetProps");
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(pushed), sent.end()),
              (std::vector<std::string>{"SetProps keeporiginal=false:BSTR:0 S_OK",
                                        "SetProps autoprofileupdate=true:BSTR:0 S_OK"}));
    // Events arrive from another process after the calls have returned, so the list may be read
    // only once the expected number is there.
    ASSERT_TRUE(sink->WaitFor(4));
    // The clients are told about all four, with the value as the notification gave it: -1 is how a
    // true VARIANT_BOOL reads as a number, and "true" is the text of the second call.
    EXPECT_EQ(sink->events, (std::vector<std::string>{"OnPropertyChanged keeporiginal -1",
                                                      "OnPropertyChanged keeporiginal true",
                                                      "OnPropertyChanged autoprofileupdate 0",
                                                      "OnPropertyChanged hostip 10.0.0.1"}));

    // visible is the server's: sent only when it changes.
    VARIANT_BOOL visible = VARIANT_TRUE;
    ASSERT_EQ(service->get_visible(&visible), S_OK);
    EXPECT_EQ(visible, VARIANT_FALSE);
    EXPECT_EQ(service->put_visible(VARIANT_FALSE), S_OK);
    EXPECT_EQ(service->put_visible(VARIANT_TRUE), S_OK);
    ASSERT_EQ(service->get_visible(&visible), S_OK);
    EXPECT_EQ(visible, VARIANT_TRUE);
    EXPECT_EQ(Calls("SetProps").back(), "SetProps visible=true:BSTR:0 S_OK");
    // Two property pushes and one for visible. Setting visible to false had no effect on the log,
    // since it was false already.
    EXPECT_EQ(Calls("SetProps").size(), pushed + 3);
    point->Unadvise(cookie);
}

// The push at the start of a server consists of the READWRITE properties. With all of them made
// READONLY nothing is left to send, and the call that started the server fails instead of running
// it with settings that are not the document's.
TEST_F(FtpServiceProcess, ADocumentWithoutPropertiesToPushCannotGiveANewServerItsSettings) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    const std::string xml = DocumentXml();
    ASSERT_NO_FATAL_FAILURE(
        RestoreDocument(tessaly::com::toUtf16(Replace(xml, "access=\"READWRITE\"", "access=\"READONLY\""))));
    // Stop stands for any call that needs the server; the failure comes from the push before it.
    EXPECT_EQ(service->Stop(), TLB_QVR_E_FTPFAILEDTOSETPROPS);
    EXPECT_NE(ErrorText().find("Failed to update the Quarrine with latest properties."), std::string::npos)
        << ErrorText();
    EXPECT_TRUE(Calls("SetProps").empty());
}

// Status is the first call that needs the FTP server. It has to start it, then send properties,
// users and filters from the document, and then answer.
TEST_F(FtpServiceProcess, TheFirstCallStartsTheServerAndGivesItTheDocument) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    // Adds a user without a directory list, who must go to the server with a count of 0 and not be
    // left out.
    ASSERT_NO_FATAL_FAILURE(EditDocument(
        "</user></users>", R"(</user><user name="nodirs" password="" notifyafterchange="true"/></users>)"));
    QvrServiceStatus status = ServiceStarted;
    ASSERT_EQ(service->Status(&status), S_OK);
    EXPECT_EQ(status, ServiceStopped);
    EXPECT_GT(StandInPid(), 0);
    const std::string address = GetHostIP().empty() ? "1.1.1.1" : GetHostIP();
    // The six READWRITE properties in document order. The last number of each is its own result:
    // prevnetworkid has 1, the others 0, and the call as a whole answers S_FALSE. That is no
    // failure, as the users and filters are sent all the same.
    EXPECT_EQ(
        Calls("SetProps"),
        std::vector<std::string>{"SetProps prevhostip=" + address + ":BSTR:0 prevnetworkid=" + address +
                                 ":BSTR:1 port=4687:BSTR:0 keeporiginal=false:BSTR:0 "
                                 "backward_compatible=true:BSTR:0 autoprofileupdate=true:BSTR:0 S_FALSE"});
    // Name, password, number of directories, then alias, path and permissions. The anonymous user
    // may upload but not download, which gives 1; a directory with both rights has 3 in the tests
    // below.
    EXPECT_EQ(Calls("AddUsers"), std::vector<std::string>{
                                     "AddUsers anonymous::1:/=" + QVR::GetFtpRootFolder() + "=1 nodirs::0"});
    EXPECT_EQ(StandInList(qvrFtpFilterType_exts, qvrFtpSecurityMode_Allow),
              (std::vector<std::string>{"TIFF", "TIF", "PDF", "XML", "JPG", "JPEG", "XPS", "XLSX", "PPTX",
                                        "DOCX", "RTF", "TXT", "VCF", "CSV"}));
    EXPECT_EQ(StandInList(qvrFtpFilterType_exts, qvrFtpSecurityMode_Deny), std::vector<std::string>{"EXE"});
    EXPECT_EQ(StandInList(qvrFtpFilterType_ips, qvrFtpSecurityMode_Allow), std::vector<std::string>{"*"});
    EXPECT_EQ(StandInList(qvrFtpFilterType_ips, qvrFtpSecurityMode_Deny),
              std::vector<std::string>{"0.0.0.0"});
    // A server that runs keeps its settings: nothing is pushed again.
    ASSERT_EQ(service->Stop(), S_OK);
    // Stop was the second call to reach the server, and the count of SetProps is still 1.
    EXPECT_EQ(Calls("SetProps").size(), 1u);
    EXPECT_EQ(Calls("Stop").size(), 1u);
}

TEST_F(FtpServiceProcess, StartStatusStopAndAPortThatAListenerHolds) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    Fd listener;
    // The listener stays open through the whole test, so this port remains taken and FreePort
    // cannot give the same one below.
    const std::uint16_t held = BindFreePort(listener, true);
    ASSERT_NO_FATAL_FAILURE(SetPort(held));
    EXPECT_EQ(service->Start(), TLB_QVR_E_SPECIFICFTPPORTISUSED);
    EXPECT_NE(ErrorText().find("FTP port " + std::to_string(held) + " is in use."), std::string::npos)
        << ErrorText();
    // After a failed start the service must report stopped, so the variable starts with the
    // opposite value.
    QvrServiceStatus status = ServiceStarted;
    ASSERT_EQ(service->Status(&status), S_OK);
    EXPECT_EQ(status, ServiceStopped);

    // A new port reaches the server with its notification.
    const std::uint16_t port = FreePort();
    ASSERT_NO_FATAL_FAILURE(SetPort(port));
    // The notification deliberately carries the old port. The start succeeds on the new one, which
    // shows again that the service reads the document.
    ASSERT_EQ(Notify()->OnAfterChange(CComBSTR(u"port"), CComVariant(static_cast<int>(held))), S_OK);
    ASSERT_EQ(service->Start(), S_OK);
    ASSERT_EQ(service->Status(&status), S_OK);
    EXPECT_EQ(status, ServiceStarted);
    // A real connection proves that something listens on the port; the status alone would not.
    Fd client(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Started already: the server's S_FALSE is no failure, and Start is sent once.
    EXPECT_EQ(service->Start(), S_OK);
    // The three Start calls leave one line each: the refused one, the successful one with its
    // port, and the repeated one. The service passes S_FALSE on as S_OK.
    EXPECT_EQ(Calls("Start"), (std::vector<std::string>{"Start port in use", "Start " + std::to_string(port),
                                                        "Start S_FALSE"}));
    ASSERT_EQ(service->Stop(), S_OK);
    ASSERT_EQ(service->Status(&status), S_OK);
    EXPECT_EQ(status, ServiceStopped);
}

// OnBeforeChange can refuse a value before it reaches the document. A refusal is S_FALSE, which is
// no failure code, and for ports the reason goes into the event log.
TEST_F(FtpServiceProcess, TheBeforeChangeRefusesInvalidAndTakenPortsAndNonBooleanSwitches) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    const auto notify = Notify();
    Fd listener;
    const std::uint16_t taken = BindFreePort(listener, true);
    // A connection on a port whose listener has gone waits in TIME_WAIT on the server's side.
    Fd waiting;
    const std::uint16_t timeWait = BindFreePort(waiting, true);
    {
        // The order of the closes decides which end waits: the side that closes first goes into
        // TIME_WAIT. The accepted socket therefore closes before the client, so that the waiting
        // end has the port under test as its local port.
        Fd client(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(timeWait);
        ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        Fd accepted(::accept(waiting.get(), nullptr, nullptr));
        // The listener goes first, because the case needs a port on which nothing listens any
        // more.
        waiting.reset();
        accepted.reset();
        char byte = 0;
        // A read of 0 bytes means that the close of the other side has arrived. Then the client
        // closes at the end of the block, and that completes the shutdown.
        EXPECT_EQ(::read(client.get(), &byte, 1), 0);
    }
    struct Case {
        const char* name;
        CComVariant value;
        HRESULT expected;
        std::string report;
    };
    // 1024 and 65536 lie just outside the accepted range. A port given as text is not converted,
    // so "4687" is reported as port 0. A port in TIME_WAIT is accepted, as no listener holds it.
    // For the switches a text or the integer 1 is refused, while a boolean and a short 0 pass;
    // hostip is not checked at all.
    const Case cases[] = {
        {"port", CComVariant(0), S_FALSE, "FTP port 0 is invalid."},
        {"port", CComVariant(static_cast<SHORT>(80)), S_FALSE, "FTP port 80 is invalid."},
        {"port", CComVariant(1024), S_FALSE, "FTP port 1024 is invalid."},
        {"port", CComVariant(65536), S_FALSE, "FTP port 65536 is invalid."},
        {"port", CComVariant(static_cast<int>(taken)), S_FALSE,
         "FTP port " + std::to_string(taken) + " is in use."},
        {"port", CComVariant(static_cast<int>(timeWait)), S_OK, ""},
        {"port", CComVariant(static_cast<int>(FreePort())), S_OK, ""},
        {"port", CComVariant(u"4687"), S_FALSE, "FTP port 0 is invalid."},
        {"keeporiginal", CComVariant(u"true"), S_FALSE, ""},
        {"keeporiginal", CComVariant(true), S_OK, ""},
        {"backward_compatible", CComVariant(static_cast<SHORT>(0)), S_OK, ""},
        {"backward_compatible", CComVariant(1), S_FALSE, ""},
        {"hostip", CComVariant(u"anything"), S_OK, ""},
    };
    for (const Case& c : cases) {
        // The log is removed before each case, so a report found in it belongs to this value and
        // not to an earlier one.
        fs::remove(log);
        EXPECT_EQ(notify->OnBeforeChange(CComBSTR(c.name), c.value), c.expected)
            << c.name << " " << testing::ArgumentText(c.value);
        if (!c.report.empty()) {
            EXPECT_NE(Log().find(c.report), std::string::npos) << c.report << "\n" << Log();
        }
    }
}

// An account as the service sees it: its user and its directories.
class TestAccount : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoXBFTPAccount> {
public:
    // The service reaches this object from its own process, starting from the IDispatch in the
    // variant that NewObject makes, so both interfaces must be found here.
    BEGIN_COM_MAP(TestAccount)
    COM_INTERFACE_ENTRY(IVarnoXBFTPAccount)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_User(BSTR* value) override { return CComBSTR(user).CopyTo(value); }
    HRESULT GetUserDirList(VARIANT* paths, VARIANT* perms, VARIANT* aliases) override {
        // Makes the variant an array of one element with index 0, and returns the array so that it
        // can be filled in the same expression.
        const auto vector = [](VARTYPE type, VARIANT* out) {
            out->vt = VT_ARRAY | type;
            out->parray = SafeArrayCreateVector(type, 0, 1);
            return out->parray;
        };
        LONG at = 0;
        // SafeArrayPutElement copies the string, so the temporary CComBSTR may free its own at the
        // end of the statement.
        SafeArrayPutElement(vector(VT_BSTR, paths), &at, CComBSTR(u"/srv/scans").m_str);
        SafeArrayPutElement(vector(VT_BSTR, aliases), &at, CComBSTR(u"/").m_str);
        LONG permissions = 3;
        SafeArrayPutElement(vector(VT_I4, perms), &at, &permissions);
        return S_OK;
    }
    // The account does not give its password, so the one that reaches the FTP server must come
    // from the document. The calls below are refused for the same purpose: the service has to
    // manage with the user and the directory list.
    HRESULT get_Password(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_Password(BSTR) override { return E_NOTIMPL; }
    HRESULT get_HomeDir(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_HomeDir(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT GetUserDirPermissions(BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT SetUserDirPermissions(BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT RemoveUserDir(BSTR) override { return E_NOTIMPL; }
    HRESULT AddUserDir(BSTR, BSTR, LONG) override { return E_NOTIMPL; }

    // Set by the test after creation, before the object is sent in a notification.
    std::u16string user;
};

// A filter as the service sees it: its mode.
class TestFilter : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IVarnoXBFTPFilter> {
public:
    // As with the account, the object is handed over as IDispatch and asked for its own interface.
    BEGIN_COM_MAP(TestFilter)
    COM_INTERFACE_ENTRY(IVarnoXBFTPFilter)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_FilterMode(QvrFtpFilterType, QvrFtpSecurityMode* value) override {
        *value = mode;
        return S_OK;
    }
    // The lists cannot be read from this object, so a list that arrives at the FTP server was
    // taken from the document. The mode is the one thing the service gets here.
    HRESULT put_FilterMode(QvrFtpFilterType, QvrFtpSecurityMode) override { return E_NOTIMPL; }
    HRESULT AddFilters(QvrFtpFilterType, QvrFtpSecurityMode, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetFilters(QvrFtpFilterType, QvrFtpSecurityMode, VARIANT*) override { return E_NOTIMPL; }
    HRESULT RemoveFilters(QvrFtpFilterType, QvrFtpSecurityMode, VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveAllFilters(QvrFtpFilterType, QvrFtpSecurityMode) override { return E_NOTIMPL; }

    // Tests change this between notifications, also to a value outside the enumeration, and the
    // next call of get_FilterMode returns it.
    QvrFtpSecurityMode mode = qvrFtpSecurityMode_Allow;
};

template <class T>
CComVariant NewObject(T** made) {
    // The object starts without a reference, and the variant takes the first one. The caller must
    // keep the variant for as long as it uses the plain pointer.
    CComObject<T>* object = nullptr;
    CComObject<T>::CreateInstance(&object);
    *made = object;
    return CComVariant(static_cast<IDispatch*>(object));
}

// These are passed to OnAfterChange in the place of a property name, with the filter or account
// object as the value. The clients receive the same text in OnPropertyChanged, so its spelling,
// including the case of the letters, is part of what the tests compare.
constexpr char16_t kAllowedIpsAdded[] = u"{1267AD6D-B35F-421d-8E59-35DDFCEBCD19}";
constexpr char16_t kIpModeChanged[] = u"{EDE5928C-F8D0-44f6-A51B-BC0219F79DBE}";
constexpr char16_t kAccountAdded[] = u"{7DE25031-99FA-4819-B237-B41FA29643AC}";
constexpr char16_t kAccountRemoved[] = u"{31C0DC86-02CC-40bf-8AB9-FDCFF0C372B5}";
constexpr char16_t kPasswordChanged[] = u"{2A441005-CBA2-49b4-81B6-C6163BD78FBC}";

// Replacing a list takes more than one step on the server, so a failure in between could leave it
// with no list. The test makes the adding fail once and expects the old list to be there again.
TEST_F(FtpServiceProcess, AFailedListPushGivesTheServerItsListBack) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    const auto notify = Notify();
    QvrServiceStatus status{};
    // This starts the server while the document still allows "*". The edit comes after it, so the
    // server's list and the document's differ, and one can see which of them is in force.
    ASSERT_EQ(service->Status(&status), S_OK);
    ASSERT_NO_FATAL_FAILURE(EditDocument("<ip>*</ip>", "<ip>10.0.0.*</ip><ip>10.1.0.*</ip>"));
    // Just the next AddFTPFilters fails. The service puts the old list back with calls that
    // succeed, and the second notification works without another request.
    ASSERT_NO_FATAL_FAILURE(Ask(100, {CComVariant(u"AddFTPFilters")}));
    CComPtr<IDispatch> held;
    auto* sink = NewSink(held);
    DWORD cookie = 0;
    ASSERT_EQ(EventPoint()->Advise(held, &cookie), S_OK);
    TestFilter* filter = nullptr;
    const CComVariant object = NewObject(&filter);
    EXPECT_EQ(notify->OnAfterChange(CComBSTR(kAllowedIpsAdded), object), TLB_QVR_E_FAILTOUPDATEFILTERSINFTP);
    EXPECT_NE(ErrorText().find("Failed to Update filters In FTP Server."), std::string::npos) << ErrorText();
    // The server has its old "*" and not the two new addresses.
    EXPECT_EQ(StandInList(qvrFtpFilterType_ips, qvrFtpSecurityMode_Allow), std::vector<std::string>{"*"});
    // Once the server takes it, the server holds exactly the document's list.
    EXPECT_EQ(notify->OnAfterChange(CComBSTR(kAllowedIpsAdded), object), S_OK);
    EXPECT_EQ(StandInList(qvrFtpFilterType_ips, qvrFtpSecurityMode_Allow),
              (std::vector<std::string>{"10.0.0.*", "10.1.0.*"}));
    // Only the notification that reached the server is told to the clients.
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(sink->events.size(), 1u);
    // A search backwards from position 0 can match there only, so this tests the beginning of the
    // line. The rest of it is the text of the filter object, which is not compared.
    EXPECT_EQ(sink->events.front().rfind("OnPropertyChanged {1267AD6D-B35F-421d-8E59-35DDFCEBCD19}", 0), 0u)
        << sink->events.front();
    // The mode goes as the filter has it; a mode out of range is refused.
    filter->mode = qvrFtpSecurityMode_Deny;
    EXPECT_EQ(notify->OnAfterChange(CComBSTR(kIpModeChanged), object), S_OK);
    EXPECT_EQ(Calls("SetFilterSecurityMode"), std::vector<std::string>{"SetFilterSecurityMode 1 1"});
    // A value outside the enumeration has to be refused with E_INVALIDARG instead of being passed
    // on.
    filter->mode = static_cast<QvrFtpSecurityMode>(7);
    EXPECT_EQ(notify->OnAfterChange(CComBSTR(kIpModeChanged), object), E_INVALIDARG);
}

// The first attachment to a running server has to decide whose settings win. Here the server has
// been given data and does not allow overriding, so its port, user and filter are taken into the
// document and nothing is pushed.
TEST_F(FtpServiceProcess, TheFirstAttachmentPullsFromAnInitialisedServerThatMayNotBeOverridden) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    // Attach has built the subtree with the default values. Giving the reference back makes the
    // lookup further down the first attachment to the running server.
    service.Release();
    CComPtr<IVarnoQuarrine> server;
    // The test starts the server itself, so that it can hold data before the service comes to it.
    ASSERT_EQ(CoCreateInstance(CLSID_VarnoXBQuarrine, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoQuarrine,
                               reinterpret_cast<void**>(&server)),
              S_OK);
    // The second argument, 0, is what forbids overriding; the test of the push sends 1.
    ASSERT_NO_FATAL_FAILURE(Ask(101, {CComVariant(static_cast<int>(qvrFtpInitialized)), CComVariant(0)}));
    // Detach hands the strings over to the structure, which then owns them, so they are released
    // by the clear call after use and not by a CComBSTR.
    tagFTPPROPERTY port{CComBSTR(u"port").Detach(), {}, 0};
    port.vValue.vt = VT_BSTR;
    port.vValue.bstrVal = CComBSTR(u"6001").Detach();
    ASSERT_EQ(server->SetProps(1, &port), S_OK);
    tessaly::com::remoting::Wire<tagFTPPROPERTY>::clear(port);
    tagFTPDIR dir{CComBSTR(u"/srv/bob").Detach(), CComBSTR(u"/").Detach(), 3};
    tagFTPUSER bob{CComBSTR(u"b'ob").Detach(), CComBSTR(u"hunter2").Detach(), 1, &dir};
    ASSERT_EQ(server->AddUsers(1, &bob), S_OK);
    // The directory is a local variable and not allocated memory. It is cleared by itself and
    // taken out of the user before the user is cleared, which would otherwise try to free it
    // through the pointer.
    tessaly::com::remoting::Wire<tagFTPDIR>::clear(dir);
    bob.rgDirs = nullptr;
    tessaly::com::remoting::Wire<tagFTPUSER>::clear(bob);
    BSTR item = CComBSTR(u"10.0.0.*").Detach();
    tagFTPFILTER filter{qvrFtpSecurityMode_Allow, qvrFtpFilterType_ips, 1, &item};
    ASSERT_EQ(server->AddFTPFilters(&filter), S_OK);
    SysFreeString(item);
    // The calls made so far came from the test. With the log removed, the checks below that
    // SetProps and AddUsers are empty speak for the service alone.
    fs::remove(root / "standin-quarrine.log");

    ASSERT_EQ(Item(CComVariant(1), service), S_OK);
    const std::string xml = ServiceXml();
    // The value changes from 4687 to 6001 and the attributes stay as they were built.
    EXPECT_NE(
        xml.find(R"(<property name="port" type="INTEGER" option="REQUIRED" status="OK" access="READWRITE" )"
                 R"(notifyonload="true" notifybeforechange="true" notifyafterchange="true" persist="true">)"
                 R"(<value>6001</value>)"),
        std::string::npos)
        << xml;
    // The apostrophe is stored as "%27", its code in hexadecimal, so the name can stand in quoted
    // expressions. The permissions 3 appear below as the two rights to download and upload.
    EXPECT_NE(xml.find(R"(<user name="b%27ob" password=")"), std::string::npos) << xml;
    EXPECT_NE(xml.find(R"(<directory name="/srv/bob" alias="/" allowdownload="true" allowupload="true" )"
                       R"(allowcreatedir="false" allowrename="false" allowdelete="false"/>)"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("hunter2"), std::string::npos) << "the password is stored protected";
    // The server's address is added behind the "*" that was there; the document's list is not
    // replaced.
    EXPECT_NE(xml.find("<allowediplist><ip>*</ip><ip>10.0.0.*</ip></allowediplist>"), std::string::npos)
        << xml;
    EXPECT_TRUE(Calls("SetProps").empty());
    EXPECT_TRUE(Calls("AddUsers").empty());
    // The count is the number of objects attached to the running server. It was 0 in the subtree
    // test, where no server ran.
    EXPECT_NE(xml.find(R"(<count persist="false">1</count>)"), std::string::npos) << xml;

    // The stored password reads back as it was given.
    std::smatch found;
    // The expression contains a bracket followed by a quote, which would end an ordinary raw
    // string, so this one has a delimiter of its own.
    ASSERT_TRUE(std::regex_search(xml, found, std::regex(R"x(name="b%27ob" password="([^"]*)")x")));
    EXPECT_EQ(ReadStoredPassword(found[1].str()), "hunter2");
}

// The opposite of the test before: the server is initialised but may be overridden, so the
// document's settings are sent to it and its own are not read.
TEST_F(FtpServiceProcess, TheFirstAttachmentPushesIntoAServerThatMayBeOverridden) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    service.Release();
    CComPtr<IVarnoQuarrine> server;
    ASSERT_EQ(CoCreateInstance(CLSID_VarnoXBQuarrine, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoQuarrine,
                               reinterpret_cast<void**>(&server)),
              S_OK);
    ASSERT_NO_FATAL_FAILURE(Ask(101, {CComVariant(static_cast<int>(qvrFtpInitialized)), CComVariant(1)}));
    ASSERT_EQ(Item(CComVariant(1), service), S_OK);
    EXPECT_EQ(Calls("SetProps").size(), 1u);
    EXPECT_EQ(Calls("AddUsers").size(), 1u);
    EXPECT_EQ(StandInList(qvrFtpFilterType_exts, qvrFtpSecurityMode_Deny), std::vector<std::string>{"EXE"});
    // No GetUsers in the log means that nothing was pulled before the push.
    EXPECT_TRUE(Calls("GetUsers").empty());
    // A second service object while the first is attached synchronises nothing.
    CComPtr<IVarnoXBService> again;
    ASSERT_EQ(Item(CComVariant(1), again), S_OK);
    EXPECT_EQ(Calls("SetProps").size(), 1u);
    // Once every attached object has gone, the next one synchronises again.
    again.Release();
    service.Release();
    // Both references are given back without waiting for the server process to have handled it.
    // The count in the document shows when it has, and a lookup before that would still be the
    // second attachment and push nothing.
    ASSERT_TRUE(Eventually(
        [&] { return ServiceXml().find(R"(<count persist="false">0</count>)") != std::string::npos; }));
    ASSERT_EQ(Item(CComVariant(1), service), S_OK);
    EXPECT_EQ(Calls("SetProps").size(), 2u);
}

// The objects that made the event registrations on the service element (their objref), in document order.
std::vector<std::string> Owners(const std::string& xml) {
    // Takes registrations whose reference is a number. The size of the result is the number of
    // registrations, and equal entries mean that they were made through the same object.
    static const std::regex registration(R"x(<registration [^>]*objref="([0-9]+)")x");
    std::vector<std::string> owners;
    for (std::sregex_iterator i(xml.begin(), xml.end(), registration), e; i != e; ++i)
        owners.push_back((*i)[1].str());
    return owners;
}

// Two clients in two processes listen to one service. Both must get the same events in the same
// order, and when one of them leaves the other must still be served.
TEST_F(FtpServiceProcess, ServerEventsReachEverySinkAsServiceEventsUntilTheLastUnadvises) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    const auto point = EventPoint();
    CComPtr<IDispatch> held;
    auto* sink = NewSink(held);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(held, &cookie), S_OK);
    EXPECT_GT(StandInPid(), 0) << "the first advise starts the server";

    // The client ends by itself after 10 events: the 8 of the expected list and the 2 that are
    // sent after this process has unadvised.
    tessaly::testing::Subprocess other({CASPERON_FTP_SERVICE_CLIENT, "events", "10"});
    // Both registrations are on the element, made through one object.
    ASSERT_TRUE(Eventually([&] { return Owners(DocumentXml()).size() == 2; }));
    const std::string xml = DocumentXml();
    const auto owners = Owners(xml);
    // Fatal, because the line below reads both entries.
    ASSERT_EQ(owners.size(), 2u) << xml;
    EXPECT_EQ(owners[0], owners[1]) << "one service object for both processes";

    ASSERT_NO_FATAL_FAILURE(Ask(1));
    ASSERT_NO_FATAL_FAILURE(Ask(2));
    ASSERT_NO_FATAL_FAILURE(Ask(3, {CComVariant(u"10.0.0.9"), CComVariant(u"alice"), CComVariant(u"job 7")}));
    ASSERT_NO_FATAL_FAILURE(Ask(4, {CComVariant(u"alice")}));
    ASSERT_NO_FATAL_FAILURE(
        Ask(5, {CComVariant(u"10.0.0.9"), CComVariant(1), CComVariant(0), CComVariant(u"/in/a.pdf")}));
    ASSERT_NO_FATAL_FAILURE(Ask(6, {CComVariant(u"10.0.0.9"), CComVariant(4096)}));
    // The code is written as an unsigned constant and has to be cast, since the variant takes it
    // as a signed integer. The sink prints it in hexadecimal together with the text and two
    // identifiers of the error.
    ASSERT_NO_FATAL_FAILURE(
        Ask(7, {CComVariant(u"Failed to Start Quarrine."), CComVariant(static_cast<int>(0x82150427))}));
    // A server event the sink does not know is passed over; a null text gives a null error.
    ASSERT_NO_FATAL_FAILURE(Ask(8, {CComVariant(u"unknown")}));
    ASSERT_NO_FATAL_FAILURE(Ask(7, {CComVariant(static_cast<const OLECHAR*>(nullptr)), CComVariant(1)}));
    // Nine requests give eight events: number 8 leaves no line, and the two requests with number 7
    // give an error with its text and a null one.
    const std::vector<std::string> expected{
        "OnServiceStart",
        "OnServiceStop",
        "OnConnect 10.0.0.9 alice job 7",
        "OnDisconnect alice",
        "OnBeginDataTransfer 10.0.0.9 1 0 /in/a.pdf",
        "OnDataTransferComplete 10.0.0.9 4096",
        "OnFTPError [Failed to Start Quarrine.] 0x82150427 {AAAC5B11-EBFD-4F55-8A90-8E7C68B361A6} "
        "{E0BD16EC-C4E2-47EC-BA19-4E41AE357156}",
        "OnFTPError null",
    };
    ASSERT_TRUE(sink->WaitFor(expected.size()));
    EXPECT_EQ(sink->events, expected);

    // This client goes; the other still hears the server.
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    ASSERT_NO_FATAL_FAILURE(Ask(1));
    ASSERT_NO_FATAL_FAILURE(Ask(2));
    // Waiting for the other client also gives an event sent here by mistake time to arrive before
    // the list is counted at the end.
    const auto result = other.finish(std::chrono::seconds(60));
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    std::string lines = "advised\n";
    for (const auto& line : expected)
        lines += line + "\n";
    // Besides the events the client prints "advised" once its registration is made, so this line
    // comes first.
    EXPECT_EQ(result.out, lines + "OnServiceStart\nOnServiceStop\n");
    EXPECT_EQ(sink->events.size(), expected.size());
}

// The first advise has to start the FTP server. If that is impossible, the caller must get the
// code of the failed creation itself, not a general one.
TEST_F(FtpServiceProcess, AdviseWithoutAServerThatCanStartAnswersTheCreationFailure) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    const auto removed = tessaly::testing::runProcess({CASPERON_STANDIN_QUARRINE, "/UnregServer"});
    ASSERT_EQ(removed.exitCode, 0);
    GVariant* reloaded = CallBus("ReloadConfig", nullptr, nullptr);
    if (reloaded)
        g_variant_unref(reloaded);
    CComPtr<IVarnoQuarrine> none;
    // The test does the same creation itself and uses the result as the expected code, so no fixed
    // number is written down. The check below makes sure that it did fail.
    const HRESULT creation = CoCreateInstance(CLSID_VarnoXBQuarrine, nullptr, CLSCTX_LOCAL_SERVER,
                                              IID_IVarnoQuarrine, reinterpret_cast<void**>(&none));
    ASSERT_TRUE(FAILED(creation));
    CComPtr<IDispatch> held;
    // The plain pointer is not needed here, as no event is expected; the holder keeps the sink
    // alive for the call.
    NewSink(held);
    DWORD cookie = 0;
    EXPECT_EQ(EventPoint()->Advise(held, &cookie), creation) << Hex(creation);
}

// Profiles of this PC (hostid "HOST-A") and of another, on a copier that logs in with an account and on one
// that logs in anonymously.
std::string Profile(std::string_view host, std::string_view opcode, std::string_view user) {
    // Builds a profile as text. The order of the properties hostid, port and user is fixed,
    // because the pattern in Profiles expects hostid and port directly one after the other.
    std::string text = "<profile";
    // An empty opcode leaves the attribute out. That is a case of its own: a new port adds the
    // attribute to such a profile.
    if (!opcode.empty())
        text += " opcode=\"" + std::string(opcode) + "\"";
    return text + "><properties><property name=\"hostid\"><value>" + std::string(host) +
           "</value></property><property name=\"port\"><value>4687</value></property>"
           "<property name=\"transfer_service_user\"><value>" +
           std::string(user) + "</value></property></properties></profile>";
}

std::string Copier(bool account, const std::string& profiles) {
    // The flag says how the copier logs in, and the password test depends on it: profiles of an
    // anonymous copier are not affected by an account.
    return std::string("<copier><properties><property name=\"non-anonymous_logon\"><value>") +
           (account ? "true" : "false") + "</value></property></properties><profiles>" + profiles +
           "</profiles></copier>";
}

// Adds two copiers with seven profiles to the document, so that one notification can be checked
// against profiles that must change and others that must not.
class ProfileRewrites : public FtpServiceProcess {
protected:
    // Attaches before it edits, because the service element has to be in the document that is
    // read, changed and restored. The sink is connected last, which also starts the FTP server
    // with the document as edited.
    void SetUp() override {
        FtpServiceProcess::SetUp();
        ASSERT_NO_FATAL_FAILURE(Attach());
        // The first copier uses accounts and has five profiles: one to be updated, one without an
        // opcode for another user, one each marked ADD and DELETE, and one of another PC. The
        // second logs in anonymously and has one profile of this PC and one of the other, with the
        // same user.
        const std::string copiers =
            Copier(true, Profile("HOST-A", "NOOP", "o'neil") + Profile("HOST-A", "", "other") +
                             Profile("HOST-A", "ADD", "o'neil") + Profile("HOST-A", "DELETE", "x") +
                             Profile("HOST-B", "NOOP", "o'neil")) +
            Copier(false, Profile("HOST-A", "UPDATE", "o'neil") + Profile("HOST-B", "NOOP", "o'neil"));
        const std::string xml = DocumentXml();
        // Makes this PC "HOST-A", so that the profiles with that hostid count as its own. This
        // happens before the profiles are added, while the document has no other hostid that could
        // be meant.
        std::string edited = WithValue(xml, "hostid", "HOST-A");
        edited = Replace(edited, "</casperon>", "<copierdata>" + copiers + "</copierdata></casperon>");
        ASSERT_NO_FATAL_FAILURE(RestoreDocument(tessaly::com::toUtf16(edited)));
        const auto point = EventPoint();
        sink = NewSink(held);
        ASSERT_EQ(point->Advise(held, &cookie), S_OK);
    }
    // opcode and port of each profile, in document order.
    std::vector<std::string> Profiles() {
        // Writes each profile as host, opcode and port, for example "HOST-A:UPDATE:4687". A
        // profile without an opcode has nothing between the colons, as in "HOST-A::4687".
        std::vector<std::string> found;
        const std::string xml = DocumentXml();
        const std::regex profile(
            R"x(<profile( opcode="([A-Z]*)")?><properties><property name="hostid"><value>([^<]*)</value></property>)x"
            R"x(<property name="port"><value>([0-9]*)</value>)x");
        // Group 1 is the whole optional attribute and group 2 the opcode in it. A group that took
        // no part in the match gives an empty string.
        for (std::sregex_iterator i(xml.begin(), xml.end(), profile), e; i != e; ++i)
            found.push_back((*i)[3].str() + ":" + (*i)[2].str() + ":" + (*i)[4].str());
        return found;
    }

    // Keeps the sink alive; the plain pointer below it must not be used once this is released.
    CComPtr<IDispatch> held;
    ServiceEventSink* sink = nullptr;
    DWORD cookie = 0;
};

// A new port concerns the profiles of this PC on both copiers, however they log in. The two of
// HOST-B keep port and opcode.
TEST_F(ProfileRewrites, ANewPortGoesIntoThisPcsProfilesAndMarksThemForUpdate) {
    ASSERT_NO_FATAL_FAILURE(SetPort(5000));
    // The value is again the old port, while the document has 5000 since the line above.
    EXPECT_EQ(Notify()->OnAfterChange(CComBSTR(u"port"), CComVariant(4687)), S_OK);
    // NOOP and the missing opcode become UPDATE. ADD and DELETE stay, as a profile that is still
    // to be added or removed must not lose that mark, but they get the new port too.
    EXPECT_EQ(Profiles(),
              (std::vector<std::string>{"HOST-A:UPDATE:5000", "HOST-A:UPDATE:5000", "HOST-A:ADD:5000",
                                        "HOST-A:DELETE:5000", "HOST-B:NOOP:4687", "HOST-A:UPDATE:5000",
                                        "HOST-B:NOOP:4687"}));
    const auto sent = Calls("SetProps");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "SetProps port=5000:BSTR:0 S_OK");
    ASSERT_TRUE(sink->WaitFor(1));
    // The client is told the value of the notification, 4687, and not the 5000 that went to the
    // server and into the profiles.
    EXPECT_EQ(sink->events.back(), "OnPropertyChanged port 4687");
}

// A password concerns an account and not a PC, so the hostid plays no part here. What counts is
// the user in the profile and a copier that logs in with an account.
TEST_F(ProfileRewrites, APasswordChangeMarksTheProfilesThatLogInWithTheAccount) {
    TestAccount* account = nullptr;
    const CComVariant object = NewObject(&account);
    // The apostrophe is part of the case: the name must be found in the document although it
    // contains a quote character.
    account->user = u"o'neil";
    EXPECT_EQ(Notify()->OnAfterChange(CComBSTR(kPasswordChanged), object), S_OK);
    // Two profiles change from NOOP to UPDATE, the first and the one of HOST-B on the first
    // copier. The second has another user, ADD and DELETE keep their marks, and the last two
    // belong to the anonymous copier. No port changes.
    EXPECT_EQ(Profiles(), (std::vector<std::string>{"HOST-A:UPDATE:4687", "HOST-A::4687", "HOST-A:ADD:4687",
                                                    "HOST-A:DELETE:4687", "HOST-B:UPDATE:4687",
                                                    "HOST-A:UPDATE:4687", "HOST-B:NOOP:4687"}));
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(sink->events.back().rfind("OnPropertyChanged {2A441005-CBA2-49b4-81B6-C6163BD78FBC}", 0), 0u)
        << sink->events.back();
}

TEST_F(ProfileRewrites, AccountNotificationsSendTheAccountAndAValueThatIsNoObjectSendsNothing) {
    // The user is put into the document with a protected password, since the account object does
    // not give one.
    ASSERT_NO_FATAL_FAILURE(EditDocument("</user></users>", "</user><user name=\"scanner\" password=\"" +
                                                                StorePassword("s3cret") +
                                                                "\" notifyafterchange=\"true\"/></users>"));
    TestAccount* account = nullptr;
    const CComVariant object = NewObject(&account);
    account->user = u"scanner";
    EXPECT_EQ(Notify()->OnAfterChange(CComBSTR(kAccountAdded), object), S_OK);
    EXPECT_EQ(Notify()->OnAfterChange(CComBSTR(kAccountRemoved), object), S_OK);
    const auto added = Calls("AddUsers");
    ASSERT_FALSE(added.empty());
    // The line joins two sources: "s3cret" is the readable form of what the document stores, and
    // the directory with permissions 3 comes from the account object.
    EXPECT_EQ(added.back(), "AddUsers scanner:s3cret:1:/=/srv/scans=3");
    EXPECT_EQ(Calls("RemoveUsers"), std::vector<std::string>{"RemoveUsers scanner"});
    ASSERT_TRUE(sink->WaitFor(2));
    // Both counts are taken after the two expected events have come, so a late one cannot be
    // mistaken for an effect of the call below.
    const std::size_t fired = sink->events.size();
    const std::size_t calls = StandInLog().size();
    EXPECT_EQ(Notify()->OnAfterChange(CComBSTR(kAccountAdded), CComVariant(u"scanner")), S_OK);
    // That nothing comes can be shown just by waiting for a time; one second is what a wrong event
    // gets to arrive.
    EXPECT_FALSE(sink->WaitFor(fired + 1, std::chrono::seconds(1)));
    EXPECT_EQ(StandInLog().size(), calls);
    EXPECT_EQ(Log().find("s3cret"), std::string::npos) << "no password in the event log";
}

// A loaded file may come from another PC or lack properties. After loading, the values that
// describe the host must be those of this PC, and properties that are missing must be there again.
TEST_F(FtpServiceProcess, ALoadRefreshesTheHostPropertiesAndAppendsMissingOnes) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    service.Release();
    std::string xml = DocumentXml();
    // Four properties are cut out to see them appended. The shortest match is needed, since a
    // greedy one would run to the last property of the document.
    for (const char* name : {"hostip", "hostname", "staticIP", "port"})
        xml = std::regex_replace(
            xml, std::regex(std::string("<property name=\"") + name + "\"[^>]*>.*?</property>"), "");
    // One value is made stale to see it refreshed, and prevhostip gets an address that is used
    // further down if the PC has none.
    xml = WithValue(WithValue(xml, "hostdomainname", "stale"), "prevhostip", "10.9.9.9");
    const fs::path file = folder / "XbTool.dat";
    testing::WriteDataFile(file, xml);
    // A server that holds no data yet takes the file.
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(u"<casperon version=\"3.2.10.0\"><profiledata/></casperon>"));
    CComPtr<IPersistFile> persist;
    ASSERT_EQ(application->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    ASSERT_EQ(persist->Load(tessaly::com::toUtf16(file.string()).c_str(), STGM_READWRITE), S_OK);
    const std::string loaded = ServiceXml();
    // Without an address of its own the PC gets the loaded prevhostip as hostip, and not the
    // default 1.1.1.1.
    const std::string address = GetHostIP().empty() ? "10.9.9.9" : GetHostIP();
    const std::string properties = loaded.substr(loaded.find("<properties>"));
    // Not the same as in a newly built subtree: an appended hostip has both change notifications
    // set to true, where kBuiltSubtree has false. The text for port includes the end of the
    // properties element, so port must be the last one appended.
    for (
        const std::string& appended :
        {R"(<property name="hostip" type="STRING" option="REQUIRED" status="OK" access="READONLY" notifyonload="true" )"
         R"(notifybeforechange="true" notifyafterchange="true" persist="false"><value>)" +
             address + "</value><default>1.1.1.1</default></property>",
         R"(<property name="hostname" type="STRING" option="REQUIRED" status="OK" access="READONLY" )"
         R"(notifyonload="true" notifybeforechange="false" notifyafterchange="false" persist="false"><value>)" +
             GetHostName() + "</value></property>",
         R"(<property name="staticIP" type="BOOLEAN" option="REQUIRED" status="OK" access="READONLY" )"
         R"(notifyonload="true" notifybeforechange="false" notifyafterchange="false" persist="false"><value>)" +
             std::string(IsStaticIP() ? "true" : "false") + "</value></property>",
         std::string(
             R"(<property name="port" type="INTEGER" option="REQUIRED" status="OK" access="READWRITE" )"
             R"(notifyonload="true" notifybeforechange="true" notifyafterchange="true" persist="true">)"
             R"(<value>4687</value><default>4687</default></property></properties>)")})
        EXPECT_NE(properties.find(appended), std::string::npos) << appended << "\n" << properties;
    const std::string domain = GetHostDomainName().empty() ? "" : GetHostDomainName();
    // The following property is part of the text searched for, because a domain may be empty or
    // occur elsewhere; this way the value is tied to hostdomainname.
    EXPECT_NE(loaded.find("persist=\"false\"><value>" + domain +
                          "</value></property><property name=\"prevhostdomainname\""),
              std::string::npos)
        << loaded;
}

// Saving turns the current values into the previous ones, but just in what is written. The
// document in memory must keep the old ones, as it still has to show the difference after a save.
TEST_F(FtpServiceProcess, ASaveCommitsThePreviousValuesInTheSavedFileOnly) {
    const std::string address = GetHostIP();
    if (address.empty())
        GTEST_SKIP() << "this PC has no address to compare";
    ASSERT_NO_FATAL_FAILURE(Attach());
    std::string xml = DocumentXml();
    // Each current value gets a partner that differs from it, so a copy can be told from a value
    // left alone. The hostip has "(1)" behind the address, and the saved prevhostip is expected
    // without it.
    for (const auto& [name, text] :
         {std::pair{"hostip", address + "(1)"}, std::pair{"prevhostip", std::string("10.9.9.9")},
          std::pair{"hostname", std::string("pc-now")}, std::pair{"prevhostname", std::string("pc-old")},
          std::pair{"port", std::string("5001")}, std::pair{"prevport", std::string("4687")},
          std::pair{"hostdomainname", std::string("now.example")},
          std::pair{"prevhostdomainname", std::string("old.example")}})
        xml = WithValue(xml, name, text);
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(tessaly::com::toUtf16(xml)));
    const fs::path file = folder / "XbTool.dat";
    ASSERT_EQ(application->Save(CComVariant(tessaly::com::toUtf16(file.string()).c_str()), VARIANT_FALSE),
              S_OK);
    // The saved file is unpacked to plain XML first, so that it can be queried.
    const fs::path contents = root / "contents.xml";
    SavedContents(file, contents);
    // Asks for the value of one property of the service; the output ends with a line break, which
    // the expected texts therefore include.
    const auto of = [&](const char* name) {
        return Lint(contents,
                    std::string("string(//service/properties/property[@name='") + name + "']/value)");
    };
    EXPECT_EQ(of("prevhostip"), address + "\n");
    EXPECT_EQ(of("prevhostname"), "pc-now\n");
    EXPECT_EQ(of("prevport"), "5001\n");
    EXPECT_EQ(of("prevhostdomainname"), "now.example\n");
    // The property has persist="false" and is missing in the file. The query gives an empty string
    // for it, and just the line break remains.
    EXPECT_EQ(of("hostip"), "\n") << "not kept in the file";
    EXPECT_EQ(of("port"), "5001\n");
    // The document in memory keeps its previous values.
    const std::string memory = DocumentXml();
    // The three old values are still in memory, although the file has the new ones in their
    // places.
    for (const char* kept : {"10.9.9.9", "pc-old", "old.example"})
        EXPECT_NE(memory.find(std::string("<value>") + kept + "</value>"), std::string::npos) << kept;
}

// A server process that ends before it is ready must not hold the caller forever, nor block the
// service's process for others. The test measures both at the same time.
TEST_F(FtpServiceProcess, AServerThatEndsAtOnceFailsWithinTheBoundWhileOtherClientsAreServed) {
    ASSERT_NO_FATAL_FAILURE(Attach());
    std::ofstream(root / "standin-quarrine.exit") << "";
    // Has to be started before Stop, which blocks this thread for more than a minute. The second
    // argument is the bound that is checked again at the end.
    tessaly::testing::Subprocess other({CASPERON_FTP_SERVICE_CLIENT, "version", "5000"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service->Stop(), CO_E_SERVER_EXEC_FAILURE);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the service really waited for the server to come up, the upper
    // one that it gave up soon after.
    EXPECT_GE(took, std::chrono::seconds(61));
    EXPECT_LT(took, std::chrono::seconds(75));
    const auto result = other.finish(std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::smatch answered;
    ASSERT_TRUE(std::regex_search(result.out, answered, std::regex("version [0-9.]+ in ([0-9]+)")))
        << result.out;
    // The number that the client prints is the time its call took, which has to be far below the
    // wait measured above.
    EXPECT_LT(std::stoi(answered[1].str()), 5000) << "answered while the service waited";
}

} // namespace
} // namespace casperon
