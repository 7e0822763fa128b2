// The store's work on linked copier profiles in a document of 1,000 copiers with 20 profiles each, every one
// linked to one of 20 local profiles: a change of a local profile's flow (every linked profile's scan
// directory instruction rewritten and the profile marked), and a local Remove with its check for linking
// copier profiles. Next to each, plain libxml2 running the same selections on the same text; the ratio of the
// two is the cost of the DOM layer and the store's own steps.
#include <string>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "XBSDKInternal.h"
#include "com/combstr.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "dom/dom_steps.h"
#include "framework/class_factory.h"
#include "local_profiles/local_profiles.h"
#include "profile/create_profile_object.h"
#include "profile/local_profile.h"

namespace {

constexpr int kCopiers = 1000;
constexpr int kProfiles = 20;
constexpr int kLocalProfiles = 20;

std::string Property(std::string_view name, std::string_view value, std::string_view extra = "") {
    return "<property name='" + std::string(name) + "' type='STRING'" + std::string(extra) + "><value>" +
           std::string(value) + "</value></property>";
}

std::string LocalName(int n) {
    return "Local" + std::to_string(n);
}

const std::string& DocumentText() {
    static const std::string text = [] {
        std::string t = "<casperon version='3.2.10'><profiles name='mine'>";
        for (int local = 0; local < kLocalProfiles; ++local)
            t += "<profileitem name='" + LocalName(local) + "'/>";
        t += "</profiles><profiledata>";
        for (int local = 0; local < kLocalProfiles; ++local)
            t += "<profile name='" + LocalName(local) + "' profiletype='DESKTOP'><properties>" +
                 Property("flow", "{flow-" + std::to_string(local) + "}") + Property("initial", "A") +
                 "</properties></profile>";
        t += "</profiledata><flows/><copiers>";
        const std::string linked = " access='LINKED'";
        for (int copier = 0; copier < kCopiers; ++copier) {
            t += "<copier><profiles>";
            for (int profile = 0; profile < kProfiles; ++profile) {
                const std::string local = LocalName(profile % kLocalProfiles);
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
    return CComPtr<IXMLDOMNode>(root.p);
}

std::string Linking(int local) {
    return "//copier/profiles/profile/properties/property[@name='link']/value[.='" + LocalName(local) +
           "']/parent::node()/parent::node()/parent::node()";
}

void BM_LocalFlowChange(benchmark::State& state) {
    const Apartment apartment;
    const CComPtr<IXMLDOMNode> root = LoadRoot();
    CComPtr<IVarnoXBProfile> profile;
    if (ulvenic::CreateProfileObject(ulvenic::ProfileKind::Local, nullptr, root,
                                     CComBSTR(u"/casperon/profiledata/profile[@name='Local7']"),
                                     &profile) != S_OK)
        state.SkipWithError("no profile");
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
    const auto* local = reinterpret_cast<const xmlChar*>(
        "/casperon/profiledata/profile[@name='Local7']/properties/property[@name='flow']");
    for (auto _ : state) {
        xmlXPathObjectPtr found =
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(linking.c_str()), context);
        for (int i = 0; found && found->nodesetval && i < found->nodesetval->nodeNr; ++i) {
            xmlNodePtr node = found->nodesetval->nodeTab[i];
            for (const xmlChar* xpath : {flowValue, directory, local}) {
                xmlXPathObjectPtr each = xmlXPathNodeEval(node, xpath, context);
                benchmark::DoNotOptimize(each);
                xmlXPathFreeObject(each);
            }
        }
        xmlXPathFreeObject(found);
    }
    xmlXPathFreeContext(context);
    xmlFreeDoc(document);
}
BENCHMARK(BM_LocalFlowChange_libxml2)->Unit(benchmark::kMillisecond);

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
