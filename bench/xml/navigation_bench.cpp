// A depth-first walk over a tree in the application document's shape, reading each element's "name": through
// the engine's node API (a new handle per step, or the handle moved on in place), through the COM DOM as the
// components call it (firstChild/nextSibling with getAttribute, or with the attribute map), and as a plain
// libxml2 pointer walk for reference.
#include <cstring>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "xml/document.h"
#include "xml/dom.h"

namespace {

constexpr int kProfiles = 20;

std::string property(const std::string& name, const std::string& value) {
    return "<property name='" + name + "' type='STRING'><value>" + value + "</value></property>";
}

// Copiers of 20 profiles each: 100 of them are 29,203 nodes, a tenth of the data file benchmark's document;
// 10 of them stay in a core's own cache.
const std::string& text(int copiers) {
    static std::map<int, std::string> texts;
    std::string& t = texts[copiers];
    if (t.empty()) {
        std::string s = "<casperon version='3.2.10'><profiledata/><copierdata>";
        for (int copier = 0; copier < copiers; ++copier) {
            const std::string c = std::to_string(copier);
            s += "<copier name='copier" + c + "'><properties>" + property("ip", "10.0." + c) +
                 property("non-anonymous_logon", "true") + "</properties><profiles>";
            for (int profile = 0; profile < kProfiles; ++profile) {
                const std::string p = std::to_string(profile);
                s += "<profile name='profile" + p + "' opcode='NOOP'><properties>" +
                     property("hostid", "0a1b2c3d4e5f") + property("port", "4687") +
                     property("transfer_service_user", "scanner" + p) + property("transfer_service", "ftp") +
                     "</properties></profile>";
            }
            s += "</profiles><status removeonsave='true'><state>online</state></status></copier>";
        }
        t = s + "</copierdata></casperon>";
    }
    return t;
}

// Nodes and attribute values seen by one walk, so that no walk can be cut short unnoticed.
struct Seen {
    long nodes = 0;
    long values = 0;
};

void libxml2Walk(xmlNodePtr n, Seen& seen) {
    for (xmlNodePtr c = n->children; c; c = c->next) {
        ++seen.nodes;
        if (c->type != XML_ELEMENT_NODE) {
            continue;
        }
        for (xmlAttrPtr a = c->properties; a; a = a->next) {
            if (std::strcmp(reinterpret_cast<const char*>(a->name), "name") == 0) {
                const std::string value(reinterpret_cast<const char*>(a->children->content));
                benchmark::DoNotOptimize(value.data());
                ++seen.values;
                break;
            }
        }
        libxml2Walk(c, seen);
    }
}

// A step to the next sibling: a new handle from the one at hand, or that handle moved on in place.
void byNewHandle(tessaly::xml::Node& c) {
    c = c.nextSibling();
}
void inPlace(tessaly::xml::Node& c) {
    c.toNextSibling();
}

template <void (*step)(tessaly::xml::Node&)>
void engineWalk(const tessaly::xml::Node& n, Seen& seen) {
    for (tessaly::xml::Node c = n.firstChild(); c; step(c)) {
        ++seen.nodes;
        if (c.type() != tessaly::xml::NodeType::Element) {
            continue;
        }
        if (const auto value = c.getAttribute("name")) {
            benchmark::DoNotOptimize(value->data());
            ++seen.values;
        }
        engineWalk<step>(c, seen);
    }
}

// How a component reads an attribute of a node it reached: the element interface's getAttribute.
void readByGetAttribute(IXMLDOMNode* node, Seen& seen) {
    static const CComBSTR name(std::u16string_view(u"name"));
    CComPtr<IXMLDOMElement> element;
    node->QueryInterface(__uuidof(IXMLDOMElement), reinterpret_cast<void**>(&element));
    CComVariant value;
    if (element->getAttribute(name, &value) == S_OK) {
        ++seen.values;
    }
}

// The same read through the node's attribute map.
void readByAttributeMap(IXMLDOMNode* node, Seen& seen) {
    static const CComBSTR name(std::u16string_view(u"name"));
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    node->get_attributes(&attributes);
    CComPtr<IXMLDOMNode> attribute;
    if (attributes->getNamedItem(name, &attribute) == S_OK) {
        CComVariant value;
        attribute->get_nodeValue(&value);
        ++seen.values;
    }
}

template <void (*read)(IXMLDOMNode*, Seen&)>
void comWalk(IXMLDOMNode* n, Seen& seen) {
    CComPtr<IXMLDOMNode> c;
    n->get_firstChild(&c);
    while (c) {
        ++seen.nodes;
        DOMNodeType type = NODE_INVALID;
        c->get_nodeType(&type);
        if (type == NODE_ELEMENT) {
            read(c, seen);
            comWalk<read>(c, seen);
        }
        CComPtr<IXMLDOMNode> next;
        c->get_nextSibling(&next);
        c = std::move(next);
    }
}

void report(benchmark::State& state, const Seen& seen) {
    if (seen.nodes == 0 || seen.values == 0) {
        state.SkipWithError("the walk saw nothing");
    }
    state.counters["nodes"] = static_cast<double>(seen.nodes);
    state.SetItemsProcessed(state.iterations() * seen.nodes);
}

void Libxml2Walk(benchmark::State& state) {
    const std::string& t = text(static_cast<int>(state.range(0)));
    xmlDocPtr doc = xmlReadMemory(t.data(), static_cast<int>(t.size()), nullptr, nullptr, XML_PARSE_NONET);
    Seen seen;
    for (auto _ : state) {
        seen = {};
        libxml2Walk(reinterpret_cast<xmlNodePtr>(doc), seen);
    }
    report(state, seen);
    xmlFreeDoc(doc);
}
BENCHMARK(Libxml2Walk)->ArgName("copiers")->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

template <void (*step)(tessaly::xml::Node&)>
void EngineWalk(benchmark::State& state) {
    tessaly::xml::Document d;
    d.loadXml(text(static_cast<int>(state.range(0))));
    Seen seen;
    for (auto _ : state) {
        seen = {};
        engineWalk<step>(d.node(), seen);
    }
    report(state, seen);
}
BENCHMARK(EngineWalk<byNewHandle>)
    ->Name("EngineWalk")
    ->ArgName("copiers")
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(EngineWalk<inPlace>)
    ->Name("EngineWalkInPlace")
    ->ArgName("copiers")
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

template <void (*read)(IXMLDOMNode*, Seen&)>
void ComWalk(benchmark::State& state) {
    CComPtr<IXMLDOMDocument> d;
    tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, __uuidof(IXMLDOMDocument),
                                    reinterpret_cast<void**>(&d));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (!d ||
        d->loadXML(CComBSTR(std::string_view(text(static_cast<int>(state.range(0))))), &loaded) != S_OK) {
        state.SkipWithError("load failed");
        return;
    }
    Seen seen;
    for (auto _ : state) {
        seen = {};
        comWalk<read>(d, seen);
    }
    report(state, seen);
}
BENCHMARK(ComWalk<readByGetAttribute>)
    ->Name("ComWalkGetAttribute")
    ->ArgName("copiers")
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ComWalk<readByAttributeMap>)
    ->Name("ComWalkAttributeMap")
    ->ArgName("copiers")
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
