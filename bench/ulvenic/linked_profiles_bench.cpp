// The store's work on linked copier profiles in a document of 1,000 copiers with 20 profiles each, every one
// linked to one of 20 local profiles: a change of a local profile's flow (every linked profile's scan
// directory instruction rewritten and the profile marked), an Add of a local profile to a copier (the link,
// host identity and the local flow, then the profile taken out again), and a local Remove with its check for
// linking copier profiles. Next to each, plain libxml2 running the same selections on the same text; the
// ratio of the two is the cost of the DOM layer and the store's own steps.
#include <string>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "XBSDKInternal.h"
#include "com/combstr.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "copier_profiles/copier_profiles.h"
#include "dom/dom_steps.h"
#include "framework/class_factory.h"
#include "local_profiles/local_profiles.h"
#include "profile/create_profile_object.h"
#include "profile/local_profile.h"
#include "properties/properties.h"
#include "test_application.h"
#include "test_driver.h"
#include "test_parent.h"

namespace {

// These give 1000 * 20 = 20,000 linked copier profiles. As both profile counts are 20, each copier
// links once to each local profile, so any one local profile has exactly 1,000 links.
constexpr int kCopiers = 1000;
constexpr int kProfiles = 20;
constexpr int kLocalProfiles = 20;

// The name and value go into the markup unescaped, so they must not hold quotes, angle brackets or
// ampersands.
std::string Property(std::string_view name, std::string_view value, std::string_view extra = "") {
    return "<property name='" + std::string(name) + "' type='STRING'" + std::string(extra) + "><value>" +
           std::string(value) + "</value></property>";
}

std::string LocalName(int n) {
    return "Local" + std::to_string(n);
}

// Built once, on first use, and shared by the store's benchmarks and the libxml2 ones, so both
// sides work on identical text.
const std::string& DocumentText() {
    static const std::string text = [] {
        std::string t = "<casperon version='3.2.10'><profiles name='mine'>";
        for (int local = 0; local < kLocalProfiles; ++local)
            t += "<profileitem name='" + LocalName(local) + "'/>";
        t += "</profiles><profiledata>";
        for (int local = 0; local < kLocalProfiles; ++local)
            t += "<profile name='" + LocalName(local) + "' profiletype='DESKTOP'><properties>" +
                 Property("flow", "{flow-" + std::to_string(local) + "}") + Property("initial", "A") +
                 Property("transfer_service", "ftp") + "</properties></profile>";
        t += "</profiledata><flows/><services><properties>" + Property("hostid", "0A0B0C0D") +
             "</properties><service serviceID='ftp' name='ftp'><properties>" +
             Property("hostip", "192.0.2.17") + Property("hostname", "scanhost") +
             "<property name='staticIP' type='BOOLEAN'><value>false</value>"
             "</property><property name='port' type='INTEGER'><value>4687</value></property>"
             "</properties></service></services><copiers>";
        const std::string linked = " access='LINKED'";
        for (int copier = 0; copier < kCopiers; ++copier) {
            t += "<copier><profiles>";
            for (int profile = 0; profile < kProfiles; ++profile) {
                // With 20 of each, profile 7 of every copier becomes Local7. A larger kProfiles
                // would wrap around, so that profile 27 would be Local7 again and a copier would
                // hold two profiles of one name.
                const std::string local = LocalName(profile % kLocalProfiles);
                // The flow is written out by hand because its type is OBJECT and its value carries
                // an objectref attribute, while Property writes only STRING with a bare value. The
                // reference is in double quotes since the path inside it uses single ones.
                t += "<profile name='" + local + "' opcode='NOOP'><properties>" + Property("link", local) +
                     "<property name='flow' type='OBJECT' access='LINKED'><value objectref=\"/casperon/"
                     "profiledata/profile[@name='" +
                     local + "']/properties/property[@name='%id%']\">flow</value></property>" +
                     Property("hostid", "0A0B0C0D") + Property("directory", "uri:scan/qvr@@f=@h=0A0B0C0D") +
                     "</properties></profile>";
            }
            t += "</profiles></copier>";
        }
        return t + "</copiers></casperon>";
    }();
    return text;
}

// Declare this first in a benchmark: locals are destroyed in reverse order, so the COM pointers
// declared after it are released before CoUninitialize runs.
struct Apartment {
    Apartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~Apartment() { CoUninitialize(); }
};

CComPtr<IXMLDOMNode> LoadRoot() {
    const CComPtr<IXMLDOMDocument> document = ulvenic::NewDocument();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    document->loadXML(CComBSTR(std::string_view(DocumentText())), &loaded);
    CComPtr<IXMLDOMElement> root;
    document->get_documentElement(&root);
    // Converts the element pointer to its base interface. The returned pointer takes a reference
    // of its own, so the node outlives root, which gives up its reference here.
    return CComPtr<IXMLDOMNode>(root.p);
}

// The selection ends on the link's value, and the three parent steps climb from there to the
// property, the properties and the profile. The comparison is with the whole text, so Local1
// doesn't match Local10.
std::string Linking(int local) {
    return "//copier/profiles/profile/properties/property[@name='link']/value[.='" + LocalName(local) +
           "']/parent::node()/parent::node()/parent::node()";
}

// Nothing in the document is edited by the benchmark itself: it calls the profile's change
// notification directly, naming the flow property. The document is loaded once and carried from
// one iteration to the next.
void BM_LocalFlowChange(benchmark::State& state) {
    const Apartment apartment;
    const CComPtr<IXMLDOMNode> root = LoadRoot();
    CComPtr<IVarnoXBProfile> profile;
    if (ulvenic::CreateProfileObject(ulvenic::ProfileKind::Local, nullptr, root,
                                     CComBSTR(u"/casperon/profiledata/profile[@name='Local7']"),
                                     &profile) != S_OK)
        state.SkipWithError("no profile");
    // Null when the profile wasn't created or doesn't offer the interface. The loop tests for that
    // before each call, so either case ends in a skipped benchmark, not a crash.
    CComQIPtr<IVarnoXBNotify> notify(profile);
    for (auto _ : state)
        if (!notify || notify->OnAfterChange(CComBSTR(u"flow"), CComVariant()) != S_OK)
            state.SkipWithError("change failed");
}
BENCHMARK(BM_LocalFlowChange)->Unit(benchmark::kMillisecond);

// The same selections: the linked profiles, then per profile its flow reference, its directory and the
// local flow the reference names.
void BM_LocalFlowChange_libxml2(benchmark::State& state) {
    xmlDocPtr document = xmlReadMemory(DocumentText().data(), static_cast<int>(DocumentText().size()),
                                       nullptr, nullptr, XML_PARSE_NONET);
    xmlXPathContextPtr context = xmlXPathNewContext(document);
    const std::string linking = Linking(7);
    const auto* flowValue = reinterpret_cast<const xmlChar*>("./properties/property[@name='flow']");
    const auto* directory =
        reinterpret_cast<const xmlChar*>("./properties/property[@name='directory']/value");
    // An absolute path, so it finds the same node whichever profile is the context. It is still
    // evaluated for each profile, as the local flow is looked up again for each link.
    const auto* local = reinterpret_cast<const xmlChar*>(
        "/casperon/profiledata/profile[@name='Local7']/properties/property[@name='flow']");
    for (auto _ : state) {
        xmlXPathObjectPtr found =
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(linking.c_str()), context);
        // libxml2 may leave nodesetval null when a selection finds nothing, so it is tested before
        // its count is read.
        for (int i = 0; found && found->nodesetval && i < found->nodesetval->nodeNr; ++i) {
            xmlNodePtr node = found->nodesetval->nodeTab[i];
            for (const xmlChar* xpath : {flowValue, directory, local}) {
                // Makes the profile the context node, which the two paths starting with a dot
                // depend on. The context keeps that node afterwards, but the linking search starts
                // at the document root and isn't affected.
                xmlXPathObjectPtr each = xmlXPathNodeEval(node, xpath, context);
                benchmark::DoNotOptimize(each);
                xmlXPathFreeObject(each);
            }
        }
        // Freed only after the inner loop, which reads its node table. This frees the table and
        // not the nodes, which belong to the document.
        xmlXPathFreeObject(found);
    }
    // The context refers to the document, so it is freed first.
    xmlXPathFreeContext(context);
    xmlFreeDoc(document);
}
BENCHMARK(BM_LocalFlowChange_libxml2)->Unit(benchmark::kMillisecond);

// A copier object as a driver is to its profiles: told of every change, with the test driver's templates.
class BenchCopier : public ulvenic::testing::TestParent,
                    public _IVarnoXBInternalCopierEvents,
                    public IVarnoXBCopierInternal {
public:
    // Interfaces not listed here are looked up in TestParent's own map through the chain entry.
    BEGIN_COM_MAP(BenchCopier)
    COM_INTERFACE_ENTRY(_IVarnoXBInternalCopierEvents)
    COM_INTERFACE_ENTRY(IVarnoXBCopierInternal)
    COM_INTERFACE_ENTRY_CHAIN(TestParent)
    END_COM_MAP()

    HRESULT FireProfileEvent(LONG, BSTR) override { return S_OK; }
    // Detach gives up the string without freeing it, so the caller owns it and must free it.
    HRESULT GetResourceUrl(BSTR name, BSTR type, BSTR* url) override {
        *url = ulvenic::testing::DriverResourceUrl(name, type).Detach();
        return S_OK;
    }
    HRESULT SetHostAddressingMode(QvrHostAddressingMode) override { return S_OK; }
    HRESULT GetHostAddressingMode(QvrHostAddressingMode* mode) override {
        *mode = qvrHostAddressingMode_IP;
        return S_OK;
    }
};

void BM_CopierAdd(benchmark::State& state) {
    const Apartment apartment;
    const CComPtr<IXMLDOMNode> root = LoadRoot();
    // The callback makes a properties object over the benchmark's own document for whatever path
    // it is asked for. It captures root by reference, so root has to be declared before the
    // application and outlive it.
    const auto application = ulvenic::testing::MakeTestApplication(
        {u"ftp"}, [&](std::u16string_view path, IVarnoXBProperties** properties) {
            return QVR::CXBClassFactory<ulvenic::CVarnoXBProperties>::CreateXBObject(
                root, CComBSTR(path), nullptr, FALSE, IID_IVarnoXBProperties,
                reinterpret_cast<void**>(properties));
        });
    std::vector<std::string> journal;
    CComObject<BenchCopier>* copier = nullptr;
    CComObject<BenchCopier>::CreateInstance(&copier);
    // CreateInstance returns an object with a reference count of zero, and this pointer takes the
    // first reference. The cast names one base because the class reaches IUnknown through several.
    const CComPtr<IUnknown> held(static_cast<_IVarnoXBInternalCopierEvents*>(copier));
    // The copier keeps only a plain pointer, so the journal is declared before it and is destroyed
    // after held is released.
    copier->journal = &journal;
    copier->parent = CComQIPtr<IDispatch>(application);
    CComPtr<IVarnoXBProfiles> profiles;
    CComPtr<IVarnoXBProfile> local;
    // XPath counts from 1, so copier[500] is the one made with index 499, in the middle of the
    // 1,000.
    if (QVR::CXBClassFactory<ulvenic::CVarnoXBCopierProfiles>::CreateXBObject(
            root, CComBSTR(u"/casperon/copiers/copier[500]/profiles"), held, FALSE, IID_IVarnoXBProfiles,
            reinterpret_cast<void**>(&profiles)) != S_OK ||
        ulvenic::CreateProfileObject(ulvenic::ProfileKind::Local, nullptr, root,
                                     CComBSTR(u"/casperon/profiledata/profile[@name='Local7']"),
                                     &local) != S_OK)
        state.SkipWithError("no collection");
    // The copier's profile of that name goes first, so that each Add makes it anew.
    if (profiles && profiles->Remove(CComVariant(u"Local7")) != S_OK)
        state.SkipWithError("remove failed");
    for (auto _ : state) {
        if (!profiles || profiles->Add(local, VARIANT_TRUE) != S_OK)
            state.SkipWithError("add failed");
        // The removal gives the next Add a copier without Local7 again. It is kept out of the
        // timing, so the result is for the Add alone.
        state.PauseTiming();
        profiles->Remove(CComVariant(u"Local7"));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CopierAdd)->Unit(benchmark::kMillisecond);

// The same selections: the profile by name in the copier, the templates' profile, the transfer service and
// the local flow, the services' properties.
void BM_CopierAdd_libxml2(benchmark::State& state) {
    xmlDocPtr document = xmlReadMemory(DocumentText().data(), static_cast<int>(DocumentText().size()),
                                       nullptr, nullptr, XML_PARSE_NONET);
    xmlXPathContextPtr context = xmlXPathNewContext(document);
    // Unlike in BM_CopierAdd, the copier's Local7 is never taken out, so the second selection
    // finds a profile in each iteration. All the paths are absolute and need no context node.
    const char* selections[] = {
        "/casperon/copiers/copier[500]/profiles",
        "/casperon/copiers/copier[500]/profiles/profile[@name='Local7']",
        "/casperon/profiledata/profile[@name='Local7']/properties/property[@name='transfer_service']",
        "/casperon/profiledata/profile[@name='Local7']/properties/property[@name='flow']/value",
        "/casperon/services/properties/property[@name='hostid']",
        "/casperon/services/service[@serviceID='ftp']/properties/property[@name='hostip']",
        "/casperon/services/service[@serviceID='ftp']/properties/property[@name='staticIP']",
        "/casperon/services/service[@serviceID='ftp']/properties/property[@name='hostname']",
        "/casperon/services/service[@serviceID='ftp']/properties/property[@name='port']",
    };
    for (auto _ : state) {
        for (const char* xpath : selections) {
            xmlXPathObjectPtr found =
                xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), context);
            benchmark::DoNotOptimize(found);
            xmlXPathFreeObject(found);
        }
    }
    xmlXPathFreeContext(context);
    xmlFreeDoc(document);
}
BENCHMARK(BM_CopierAdd_libxml2)->Unit(benchmark::kMillisecond);

// Success here is the error TLB_QVR_E_REFERENCEEXISTS: 1,000 copier profiles link to Local7. Any
// other result, S_OK included, skips the benchmark. As the profile stays, every iteration meets
// the same document.
void BM_LocalRemoveLinkCheck(benchmark::State& state) {
    const Apartment apartment;
    const CComPtr<IXMLDOMNode> root = LoadRoot();
    CComPtr<IVarnoXBProfiles> collection;
    if (QVR::CXBClassFactory<ulvenic::CVarnoXBLocalProfiles>::CreateXBObject(
            root, CComBSTR(u"/casperon/profiles[@name='mine']"), nullptr, FALSE, IID_IVarnoXBProfiles,
            reinterpret_cast<void**>(&collection)) != S_OK)
        state.SkipWithError("no collection");
    // Linked profiles hold the local one: the check refuses the removal, which changes nothing.
    for (auto _ : state)
        if (!collection || collection->Remove(CComVariant(u"Local7")) != TLB_QVR_E_REFERENCEEXISTS)
            state.SkipWithError("not refused");
}
BENCHMARK(BM_LocalRemoveLinkCheck)->Unit(benchmark::kMillisecond);

void BM_LocalRemoveLinkCheck_libxml2(benchmark::State& state) {
    xmlDocPtr document = xmlReadMemory(DocumentText().data(), static_cast<int>(DocumentText().size()),
                                       nullptr, nullptr, XML_PARSE_NONET);
    xmlXPathContextPtr context = xmlXPathNewContext(document);
    const auto* item =
        reinterpret_cast<const xmlChar*>("/casperon/profiles[@name='mine']/profileitem[@name='Local7']");
    // Starts from any profile in the document, so the 20 local ones are searched as well as the
    // 20,000 in copiers. Only the latter have a link property. All 1,000 matches are collected;
    // the evaluation doesn't stop at the first.
    const auto* linking =
        reinterpret_cast<const xmlChar*>("//profile/properties/property[@name=\"link\"]/value[.='Local7']");
    for (auto _ : state) {
        for (const xmlChar* xpath : {item, linking}) {
            xmlXPathObjectPtr found = xmlXPathEvalExpression(xpath, context);
            benchmark::DoNotOptimize(found);
            xmlXPathFreeObject(found);
        }
    }
    xmlXPathFreeContext(context);
    xmlFreeDoc(document);
}
BENCHMARK(BM_LocalRemoveLinkCheck_libxml2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
