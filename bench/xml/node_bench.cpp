// Per-call costs of the engine's node API: navigation, type and attribute reads over 1,000 elements, next
// to the same reads on plain libxml2 nodes.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "xml/document.h"

namespace {

constexpr int kElements = 1000;

// The text is built on the first call and kept, so later benchmarks parse the same string. It has
// no whitespace between tags, so the root's children are exactly the 1,000 profile elements; the
// item counts rely on this.
const std::string& text() {
    static const std::string t = [] {
        std::string s = "<profiles>";
        for (int i = 0; i < kElements; ++i) {
            s += "<profile name='p" + std::to_string(i) + "' GUID='{0}' priority='" + std::to_string(i % 7) +
                 "'/>";
        }
        return s + "</profiles>";
    }();
    return t;
}

// Loads the text into the caller's document and returns the profiles element, which is the
// document node's first child because nothing precedes it in the text.
tessaly::xml::Node rootOf(tessaly::xml::Document& d) {
    d.loadXml(text());
    return d.node().firstChild();
}

// Each step wraps the next sibling: a node no handle holds (a new node state), or, with held, one that every
// node's handle held elsewhere already has.
void EngineWalkSiblings(benchmark::State& state) {
    tessaly::xml::Document d;
    const tessaly::xml::Node root = rootOf(d);
    std::vector<tessaly::xml::Node> held;
    // With held 0 the condition fails before the first push and the vector stays empty; with held
    // 1 it ends up with 1,000 handles, which live until the function returns and so through the
    // whole timed loop.
    for (tessaly::xml::Node c = root.firstChild(); c && state.range(0); c = c.nextSibling()) {
        held.push_back(c);
    }
    for (auto _ : state) {
        for (tessaly::xml::Node c = root.firstChild(); c; c = c.nextSibling()) {
            benchmark::DoNotOptimize(c.type());
        }
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(EngineWalkSiblings)->ArgName("held")->Arg(0)->Arg(1);

void EngineType(benchmark::State& state) {
    tessaly::xml::Document d;
    const tessaly::xml::Node root = rootOf(d);
    for (auto _ : state) {
        benchmark::DoNotOptimize(root.type());
    }
}
BENCHMARK(EngineType);

void EngineGetAttribute(benchmark::State& state) {
    tessaly::xml::Document d;
    // The first profile, whose priority is "0" (0 % 7). The attribute stands third, after name and
    // GUID.
    const tessaly::xml::Node element = rootOf(d).firstChild();
    for (auto _ : state) {
        benchmark::DoNotOptimize(element.getAttribute("priority"));
    }
}
BENCHMARK(EngineGetAttribute);

void Libxml2WalkSiblings(benchmark::State& state) {
    // XML_PARSE_NODICT keeps the parser from sharing names through its dictionary.
    xmlDocPtr doc = xmlReadMemory(text().data(), static_cast<int>(text().size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NODICT);
    const xmlNodePtr root = xmlDocGetRootElement(doc);
    for (auto _ : state) {
        for (xmlNodePtr c = root->children; c; c = c->next) {
            benchmark::DoNotOptimize(c->type);
        }
    }
    state.SetItemsProcessed(state.iterations() * kElements);
    xmlFreeDoc(doc);
}
BENCHMARK(Libxml2WalkSiblings);

void Libxml2GetAttribute(benchmark::State& state) {
    xmlDocPtr doc = xmlReadMemory(text().data(), static_cast<int>(text().size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NODICT);
    const xmlNodePtr element = xmlDocGetRootElement(doc)->children;
    for (auto _ : state) {
        // xmlGetProp returns an allocated copy that the caller must release with xmlFree, so the
        // timed cost includes that allocation, the std::string and the release.
        xmlChar* value = xmlGetProp(element, BAD_CAST "priority");
        benchmark::DoNotOptimize(std::string(reinterpret_cast<const char*>(value)));
        xmlFree(value);
    }
    xmlFreeDoc(doc);
}
BENCHMARK(Libxml2GetAttribute);

} // namespace

BENCHMARK_MAIN();
