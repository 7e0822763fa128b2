// The network adapters in a server process that runs in a network namespace of the test's own: the
// inventory of its two veth adapters, their links going down and up, and a namespace without adapters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <regex>
#include <set>

#include "XBSDKInternal_proxy.h"
#include "document/application_document.h"
#include "saved_contents.h"
#include "server_process.h"
#include "service_event_text.h"
#include "testsupport/netns.h"

namespace casperon {
namespace {

namespace fs = std::filesystem;
using tessaly::net::testing::NetworkNamespace;
using testing::Eventually;

// Runs the server executable inside a fresh network namespace and checks, from the test process
// outside it, what its adapters collection reports. The fixture makes the namespace and registers
// what the calls need; a test then lays its links, or none, starts the server and fetches the
// collection through the services' adapters property. The links come first so that the inventory
// finds them. State is read both from the COM objects and from the document's XML, and link
// changes are awaited by polling, since they reach the server after the ip command has returned.
constexpr char kHostMac[] = "02:00:00:00:AB:10";
// Upper case with colons is the spelling the collection reports and is asked with. The HostID
// written in SetUp is the first address in another spelling: 02:00:00:00:AB:10 becomes
// 02000000ab10.
constexpr char kOtherMac[] = "02:00:00:00:AB:11";

// Keeps OnAdapterStatusChange as "AdapterID status data".
class AdapterEventSink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    // A dispinterface has no methods beyond IDispatch, so both IIDs lead to the same pointer. The
    // second entry answers a connection point that queries the sink for the events' own IID.
    BEGIN_COM_MAP(AdapterEventSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IVarnoXBAdaptersEvents, IDispatch)
    END_COM_MAP()

    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    // Events come in by DISPID through Invoke, so neither type information nor name lookup is
    // offered.
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Only DISPID 1 is known here. Another id is kept as "?" instead of being dropped, so that an
    // unexpected event makes the comparison of the list fail.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        std::string line = id == 1 ? "OnAdapterStatusChange" : "?";
        // DISPPARAMS holds the arguments last first, so counting down restores their declared
        // order: with three arguments rgvarg[2], the AdapterID, is written first. The index is
        // unsigned, hence the test before the subtraction; with no arguments the loop does not
        // run.
        for (UINT i = params ? params->cArgs : 0; i > 0; --i)
            line += " " + testing::ArgumentText(params->rgvarg[i - 1]);
        events.push_back(line);
        return S_OK;
    }

    // In order of arrival. The test compares the whole vector, so a surplus event fails it as well
    // as a missing one.
    std::vector<std::string> events;
};

class AdaptersInANamespace : public testing::ServerProcess {
protected:
    void SetUp() override {
        try {
            // Made before anything else is set up, so that a machine that cannot provide one
            // leaves nothing behind to undo.
            ns = std::make_unique<NetworkNamespace>();
        } catch (const std::exception& e) {
            // GTEST_SKIP returns from SetUp, and the test body is not run. TearDown is still
            // called, with ns null.
            GTEST_SKIP() << "network namespaces cannot be made here: " << e.what();
        }
        ServerProcess::SetUp();
        // The interface pointers used here are proxies to another process, so this side needs the
        // marshalers registered too.
        tessaly::com::remoting::registerXBSDKInternalMarshalers();
        // The adapters property gets its object through the property store, whose library is
        // registered here. A failure is fatal, and gtest then leaves out the test body.
        const auto store = tessaly::testing::runProcess({TESSALY_REGSVR, "/s", ULVENIC_LIBRARY});
        ASSERT_EQ(store.exitCode, 0) << store.err;
        // The identifier this PC's profiles carry: the first adapter's MAC, in its own spelling.
        testing::SetRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID", "02000000ab10");
    }
    void TearDown() override {
        // A null ns means that SetUp skipped before the base was set up, so the base must not be
        // torn down either.
        if (!ns)
            return;
        // The collection is a proxy into the server, so it is let go while the process is still
        // there. The process object goes last, after the base has finished with the server.
        adapters.Release();
        ServerProcess::TearDown();
        server.reset();
    }

    // The server, started in the namespace before any client asks for it, and the application object.
    void StartServer() {
        ::setenv("TESSALY_EVENTLOG", log.c_str(), 1);
        // Normal activation would start the server in the test's own network; "ip netns exec" puts
        // it into the namespace instead. The child inherits TESSALY_EVENTLOG at this point, and
        // the variable is unset afterwards so that later processes do not write to the same log.
        server = std::make_unique<tessaly::testing::Subprocess>(
            std::vector<std::string>{"ip", "netns", "exec", ns->name(), CASPERON_EXECUTABLE, "/Embedding"});
        ::unsetenv("TESSALY_EVENTLOG");
        // "ip netns exec" replaces itself with the command, so the server keeps the pid of the
        // Subprocess. Equal pids show that the registered server is this one; activating earlier
        // could start a second one outside the namespace.
        ASSERT_TRUE(Eventually([&] { return testing::ServerPid() == server->pid(); }));
        ASSERT_EQ(Activate(application), S_OK);
    }
    // The collection the services' adapters property holds, as the property store makes it.
    HRESULT MakeAdapters(CComPtr<IVarnoXBAdapters>& made) {
        // The query at the end writes a raw pointer through &made, so an old one is released
        // first. After a failure made stays null.
        made.Release();
        CComPtr<IVarnoXBServices> services;
        CComPtr<IVarnoXBProperties> properties;
        CComPtr<IVarnoXBProperty> property;
        CComVariant value;
        HRESULT hr = application->get_Services(&services);
        // The first failing code passes through all later steps unchanged and is what the caller
        // gets.
        if (SUCCEEDED(hr))
            hr = services->get_Properties(&properties);
        if (SUCCEEDED(hr))
            hr = properties->get_Item(CComVariant(u"adapters"), &property);
        if (SUCCEEDED(hr))
            hr = property->get_Value(&value);
        // A value that is not an object, or a null one, becomes E_FAIL, because the return below
        // dereferences pdispVal.
        if (SUCCEEDED(hr) && (value.vt != VT_DISPATCH || !value.pdispVal))
            hr = E_FAIL;
        // The query adds the reference that made keeps; value drops its own when the method
        // returns.
        return SUCCEEDED(hr)
                   ? value.pdispVal->QueryInterface(IID_IVarnoXBAdapters, reinterpret_cast<void**>(&made))
                   : hr;
    }
    // Takes a position counted from 1 or a MAC as text. A failure is recorded without ending the
    // test, and the result is then null.
    CComPtr<IVarnoXBAdapter> Item(const CComVariant& index) {
        CComPtr<IVarnoXBAdapter> adapter;
        EXPECT_EQ(adapters->get_Item(index, &adapter), S_OK);
        return adapter;
    }
    static std::string Id(IVarnoXBAdapter* adapter) {
        CComBSTR id;
        EXPECT_EQ(adapter->get_ID(&id), S_OK);
        return id.utf8();
    }
    static QvrAdapterStatus Status(IVarnoXBAdapter* adapter) {
        // Starts as Unknown so that a failed call cannot be taken for Connected or Disconnected.
        QvrAdapterStatus status = qvrAdapterStatus_Unknown;
        EXPECT_EQ(adapter->get_ConnectionStatus(&status), S_OK);
        return status;
    }
    // The connectionstatus attributes of the document's nic elements, by MAC.
    std::map<std::string, std::string> Attributes() {
        // Held in a local because the regex iterators point into the string.
        const std::string xml = DocumentXml();
        std::map<std::string, std::string> found;
        // Relies on connectionstatus following id directly. An element beginning <nic
        // id="02:00:00:00:AB:10" connectionstatus="connected" gives the entry 02:00:00:00:AB:10 =
        // connected.
        static const std::regex nic("<nic id=\"([^\"]*)\" connectionstatus=\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), nic); it != std::sregex_iterator(); ++it)
            found[(*it)[1]] = (*it)[2];
        return found;
    }
    // Counts elements, duplicates included; in the map of Attributes two nics with one MAC would
    // fall together.
    std::size_t NicCount() {
        const std::string xml = DocumentXml();
        std::size_t count = 0;
        // The space in the pattern keeps the enclosing "<nics" element out of the count.
        for (auto at = xml.find("<nic "); at != std::string::npos; at = xml.find("<nic ", at + 1))
            ++count;
        return count;
    }

    // Declared before server and therefore destroyed after it, so the namespace outlasts the
    // process that runs in it.
    std::unique_ptr<NetworkNamespace> ns;
    std::unique_ptr<tessaly::testing::Subprocess> server;
    // Set when the fixture is constructed, so TESSALY_ROOT must be in the environment by then.
    fs::path log = fs::path(std::getenv("TESSALY_ROOT")) / "namespace-events.jsonl";
    CComPtr<IVarnoXBAdapters> adapters;
};

TEST_F(AdaptersInANamespace, TwoVethAdaptersAreListedAndFollowTheirLinks) {
    // Both ends of the pair stay in the namespace, so the server sees two adapters. v1 gets no
    // address.
    ns->ip({"link", "add", "v0", "address", kHostMac, "type", "veth", "peer", "name", "v1", "address",
            kOtherMac});
    ns->ip({"addr", "add", "10.215.0.1/24", "dev", "v0"});
    ns->ip({"addr", "add", "10.215.0.5/24", "dev", "v0", "valid_lft", "300", "preferred_lft", "300"});
    ns->ip({"link", "set", "v0", "up"});
    // A veth end has a carrier only while its peer is up too, so both are needed for "connected".
    ns->ip({"link", "set", "v1", "up"});
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_EQ(MakeAdapters(adapters), S_OK);

    LONG count = 0;
    ASSERT_EQ(adapters->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    // Asks once with a 32-bit and once with a 16-bit index. A set is compared because the order is
    // left open; the same adapter twice would leave one entry and fail.
    const std::set<std::string> listed{Id(Item(CComVariant(1))),
                                       Id(Item(CComVariant(static_cast<SHORT>(2))))};
    EXPECT_EQ(listed, (std::set<std::string>{kHostMac, kOtherMac}));
    const auto host = Item(CComVariant(CComBSTR(std::string_view(kHostMac))));
    const auto other = Item(CComVariant(CComBSTR(std::string_view(kOtherMac))));
    ASSERT_TRUE(host && other);
    CComBSTR text;
    ASSERT_EQ(host->get_DisplayName(&text), S_OK);
    EXPECT_EQ(text.utf8(), "v0");
    // The next call overwrites the BSTR pointer, so the former string is freed first.
    text.Empty();
    ASSERT_EQ(host->get_ip(&text), S_OK);
    EXPECT_EQ(text.utf8(), "10.215.0.5") << "the last IPv4 address";
    text.Empty();
    ASSERT_EQ(other->get_ip(&text), S_OK);
    EXPECT_EQ(text.utf8(), "");
    EXPECT_EQ(Status(host), qvrAdapterStatus_Connected);
    const std::string xml = DocumentXml();
    // The removeonsave mark belongs with the check of the saved file below, which holds no nic.
    EXPECT_NE(xml.find(std::string("<nic id=\"") + kHostMac +
                       "\" connectionstatus=\"connected\" removeonsave=\"true\""),
              std::string::npos)
        << xml;
    // Goes from the nic to its staticIP property and on to that property's value. 7 is the length
    // of "<value>", and four characters tell the values apart: "true" is whole, "false" is cut to
    // "fals".
    const auto staticOf = [&](const char* mac) {
        const auto at = xml.find(std::string("<nic id=\"") + mac);
        const auto property = xml.find("<property name=\"staticIP\"", at);
        return xml.substr(xml.find("<value>", property) + 7, 4);
    };
    EXPECT_EQ(staticOf(kHostMac), "fals") << "an address with a lease";
    // An adapter without any address has no lease either and counts as static.
    EXPECT_EQ(staticOf(kOtherMac), "true");
    CComPtr<IDispatch> parent;
    ASSERT_EQ(host->get_Parent(&parent), S_OK);
    CComPtr<IVarnoXBAdapters> collection;
    EXPECT_EQ(parent->QueryInterface(IID_IVarnoXBAdapters, reinterpret_cast<void**>(&collection)), S_OK);
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(adapters->get__NewEnum(&unknown), S_OK);
    CComPtr<IEnumVARIANT> items;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
    std::set<std::string> enumerated;
    // Next writes over the variant, so each round assigns an empty one first, which releases the
    // previous object. The end of the list returns something other than S_OK.
    for (CComVariant item; items->Next(1, &item, nullptr) == S_OK; item = CComVariant()) {
        CComPtr<IVarnoXBAdapter> adapter;
        ASSERT_EQ(item.pdispVal->QueryInterface(IID_IVarnoXBAdapter, reinterpret_cast<void**>(&adapter)),
                  S_OK);
        enumerated.insert(Id(adapter));
    }
    EXPECT_EQ(enumerated, listed);
    CComPtr<IVarnoXBProperties> properties;
    ASSERT_EQ(host->get_Properties(&properties), S_OK);
    CComPtr<IVarnoXBProperty> displayName;
    EXPECT_EQ(properties->get_Item(CComVariant(u"displayname"), &displayName), S_OK);

    // The codes of Item.
    const std::vector<std::tuple<CComVariant, HRESULT, std::string>> refused{
        {CComVariant(0), TLB_QVR_E_INVALID_ITEM, "Item number 0 is out of range for the collection."},
        {CComVariant(3), TLB_QVR_E_INVALID_ITEM, "Item number 3 is out of range for the collection."},
        {CComVariant(u""), TLB_QVR_E_REQUIRED_ITEM, "Item cannot be blank."},
        {CComVariant(u"02:00:00:00:00:99"), TLB_QVR_E_NOTFOUND_ITEM,
         "Item 02:00:00:00:00:99 does not exist in the collection."},
        {CComVariant(u"x' or '1'='1"), TLB_QVR_E_NOTFOUND_ITEM,
         "Item x' or '1'='1 does not exist in the collection."},
        {CComVariant(1.0), E_INVALIDARG, "The parameter is incorrect."},
    };
    // Covers both ends of the range, blank and unknown names, and 1.0, a double, which is not
    // accepted as an index. The name with quotes must be looked up as it stands and come back
    // unchanged in the message.
    for (const auto& [index, code, message] : refused) {
        CComPtr<IVarnoXBAdapter> none;
        EXPECT_EQ(adapters->get_Item(index, &none), code) << message;
        CComPtr<IErrorInfo> info;
        CComBSTR description;
        // GetErrorInfo hands over the thread's error and clears it, so each round reads its own.
        // Without one the description stays empty and both searches fail.
        if (GetErrorInfo(0, &info) == S_OK)
            info->GetDescription(&description);
        EXPECT_NE(description.utf8().find(message), std::string::npos) << description.utf8();
        EXPECT_NE(description.utf8().find("XBSDK.VarnoXBAdapters.1"), std::string::npos)
            << description.utf8();
    }

    // The host's adapter matches the identifier without colons and case.
    CComPtr<IVarnoXBAdapter> own;
    ASSERT_EQ(adapters->get_QVRAdapter(&own), S_OK);
    ASSERT_TRUE(own);
    EXPECT_EQ(Id(own), kHostMac);

    // Down and up: both attributes follow, only the host's adapter tells the sinks.
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(adapters->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
              S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IVarnoXBAdaptersEvents, &point), S_OK);
    CComObject<AdapterEventSink>* sink = nullptr;
    // The new object has no reference yet. held takes the first one, which keeps the raw sink
    // pointer valid to the end of the test.
    CComObject<AdapterEventSink>::CreateInstance(&sink);
    CComPtr<IDispatch> held(sink);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(held, &cookie), S_OK);
    EXPECT_EQ(cookie, 1u);
    // Taking down one end removes the carrier from the other, so both adapters become
    // disconnected.
    ns->ip({"link", "set", "v0", "down"});
    EXPECT_TRUE(Eventually([&] {
        return Attributes() ==
               std::map<std::string, std::string>{{kHostMac, "disconnected"}, {kOtherMac, "disconnected"}};
    })) << DocumentXml();
    // The event is awaited on its own, as it need not arrive together with the change in the
    // document.
    EXPECT_TRUE(Eventually([&] { return !sink->events.empty(); }));
    EXPECT_EQ(Status(host), qvrAdapterStatus_Disconnected);
    EXPECT_EQ(Status(other), qvrAdapterStatus_Disconnected);
    ns->ip({"link", "set", "v0", "up"});
    EXPECT_TRUE(Eventually([&] {
        return Attributes() ==
               std::map<std::string, std::string>{{kHostMac, "connected"}, {kOtherMac, "connected"}};
    })) << DocumentXml();
    EXPECT_TRUE(Eventually([&] { return sink->events.size() >= 2; }));
    // Two adapters changing twice make four changes, but two lines are expected: the host's status
    // 1 on the way down and 0 on the way up.
    EXPECT_EQ(sink->events,
              (std::vector<std::string>{std::string("OnAdapterStatusChange ") + kHostMac + " 1 empty",
                                        std::string("OnAdapterStatusChange ") + kHostMac + " 0 empty"}));
    EXPECT_EQ(Status(host), qvrAdapterStatus_Connected);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);

    // A second collection adds nothing; the saved file keeps no nic.
    CComPtr<IVarnoXBAdapters> second;
    ASSERT_EQ(MakeAdapters(second), S_OK);
    ASSERT_EQ(second->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    // Get_Count alone would not show elements added twice to the document, so these are counted as
    // well.
    EXPECT_EQ(NicCount(), 2u);
    const fs::path file = folder / "XbTool.dat";
    ASSERT_EQ(application->Save(CComVariant(tessaly::com::toUtf16(file.string()).c_str()), VARIANT_FALSE),
              S_OK);
    const std::string saved =
        testing::SavedContents(file, fs::path(std::getenv("TESSALY_ROOT")) / "contents.xml");
    // The enclosing "<nics" element is saved, its "<nic " children are not.
    EXPECT_NE(saved.find("<nics"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("<nic "), std::string::npos) << saved;
    EXPECT_EQ(NicCount(), 2u) << "the document in memory keeps them";
}

TEST_F(AdaptersInANamespace, AnInventoryWithoutAdaptersIsLoggedAndTheCollectionStillMade) {
    // No link is added, but a new namespace has a loopback device. The count of 0 below thus also
    // shows that loopback is not listed.
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_EQ(MakeAdapters(adapters), S_OK);
    LONG count = -1;
    ASSERT_EQ(adapters->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    CComPtr<IVarnoXBAdapter> none;
    // No matching adapter is not an error: the call succeeds and hands back null.
    ASSERT_EQ(adapters->get_QVRAdapter(&none), S_OK);
    EXPECT_FALSE(none);
    CComPtr<_IVarnoXBPropertyObjectMarker> marker;
    ASSERT_EQ(adapters->QueryInterface(IID__IVarnoXBPropertyObjectMarker, reinterpret_cast<void**>(&marker)),
              S_OK);
    CComBSTR reference;
    ASSERT_EQ(marker->GetObjectRef(&reference), S_OK);
    EXPECT_EQ(reference.utf8(), "/casperon/services/properties/property [@name=%id%]");
    std::ifstream in(log);
    const std::string entries((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(entries.find("No network card entries were created."), std::string::npos) << entries;
    EXPECT_NE(entries.find("\"source\":\"XBSDK.VarnoXBAdapters.1\""), std::string::npos) << entries;
    // Another collection neither builds again nor logs again.
    CComPtr<IVarnoXBAdapters> second;
    ASSERT_EQ(MakeAdapters(second), S_OK);
    std::ifstream again(log);
    const std::string later((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    // The whole text is compared, so an additional entry of whatever kind would fail the test.
    EXPECT_EQ(later, entries);
}

} // namespace
} // namespace casperon
