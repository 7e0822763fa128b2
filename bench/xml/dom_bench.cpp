// Load and save of a 10 MB document and 100k single-node selections: the DOM engine next to plain libxml2.
#include <string>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include "xml/document.h"

namespace {

// About 10 MB of profiles in the shape of the application document.
const std::string& largeText() {
    static const std::string text = [] {
        std::string t = "<?xml version='1.0' encoding='UTF-8'?>\n<casperon version='8.3'><profiledata>\n";
        // The size is tested before each profile is added, so the text passes 10,485,760 bytes by
        // less than one profile, plus the closing tags.
        for (int i = 0; t.size() < 10 * 1024 * 1024; ++i) {
            const std::string n = std::to_string(i);
            // The number also ends the host value, which soon runs past 255. It is only text to
            // the parser, and makes each profile different.
            t += "  <profile name='p" + n +
                 "' profiletype='DESKTOP' opcode='NOOP'><properties>"
                 "<property name='host' type='STRING'><value>10.0.0." +
                 n +
                 "</value></property>"
                 "<property name='port' type='INTEGER'><value>4687</value><default>4687</default></property>"
                 "</properties></profile>\n";
        }
        return t + "</profiledata></casperon>\n";
    }();
    return text;
}

// The one user, bob, comes after 50 empty profiles, so a selection has to get past the profiledata
// element to reach him.
const std::string& smallText() {
    static const std::string text = [] {
        std::string t = "<casperon><profiledata>";
        for (int i = 0; i < 50; ++i) {
            t += "<profile name='p" + std::to_string(i) + "'><properties/></profile>";
        }
        return t + "</profiledata><services><service serviceID='ftp' name='ftp'><users><user name='bob'/>"
                   "</users></service></services></casperon>";
    }();
    return text;
}

constexpr const char* kExpression = "/casperon/services/service[@name='ftp']/users/user[@name='bob']";
constexpr int kLibxmlOptions = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_BIG_LINES;

void EngineLoad10MB(benchmark::State& state) {
    // One document object takes every load, so from the second iteration on the time includes
    // replacing the content of the load before.
    tessaly::xml::Document d;
    for (auto _ : state) {
        if (!d.load(largeText())) {
            state.SkipWithError("load failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * largeText().size()));
}
BENCHMARK(EngineLoad10MB)->Unit(benchmark::kMillisecond);

void Libxml2Load10MB(benchmark::State& state) {
    for (auto _ : state) {
        // The text has line breaks and indents between profiles, and XML_PARSE_NOBLANKS keeps them
        // from becoming text nodes. Freeing the tree is inside the timing too.
        xmlDocPtr doc = xmlReadMemory(largeText().data(), static_cast<int>(largeText().size()), nullptr,
                                      nullptr, kLibxmlOptions | XML_PARSE_NOBLANKS);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * largeText().size()));
}
BENCHMARK(Libxml2Load10MB)->Unit(benchmark::kMillisecond);

void EngineSave10MB(benchmark::State& state) {
    tessaly::xml::Document d;
    d.load(largeText());
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.save());
    }
}
BENCHMARK(EngineSave10MB)->Unit(benchmark::kMillisecond);

void Libxml2Save10MB(benchmark::State& state) {
    // Parsed once, outside the timing, and without XML_PARSE_NOBLANKS, so the whitespace between
    // profiles stays in the tree and is written out by each save.
    xmlDocPtr doc = xmlReadMemory(largeText().data(), static_cast<int>(largeText().size()), nullptr, nullptr,
                                  kLibxmlOptions);
    for (auto _ : state) {
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buffer, "UTF-8", 0);
        xmlSaveDoc(ctxt, doc);
        // Closing flushes what the save context still holds, so the buffer is complete only after
        // this and must be read later.
        xmlSaveClose(ctxt);
        benchmark::DoNotOptimize(xmlBufferContent(buffer));
        xmlBufferFree(buffer);
    }
    xmlFreeDoc(doc);
}
BENCHMARK(Libxml2Save10MB)->Unit(benchmark::kMillisecond);

// The argument picks the selection language: 1 for XPath, 0 for Pattern. Both run the same
// expression from the document's node.
void EngineSelectSingleNode(benchmark::State& state) {
    tessaly::xml::Document d;
    d.loadXml(smallText());
    d.setSelectionLanguage(state.range(0) ? tessaly::xml::SelectionLanguage::XPath
                                          : tessaly::xml::SelectionLanguage::Pattern);
    const tessaly::xml::Node root = d.node();
    for (auto _ : state) {
        benchmark::DoNotOptimize(root.selectSingleNode(kExpression));
    }
}
BENCHMARK(EngineSelectSingleNode)->ArgName("xpath")->Arg(1)->Arg(0)->Iterations(100000);

void Libxml2SelectSingleNode(benchmark::State& state) {
    xmlDocPtr doc = xmlReadMemory(smallText().data(), static_cast<int>(smallText().size()), nullptr, nullptr,
                                  kLibxmlOptions);
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    for (auto _ : state) {
        // Puts the context back on the document node before each evaluation, the same starting
        // point as in the engine's benchmark.
        ctx->node = reinterpret_cast<xmlNodePtr>(doc);
        xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST kExpression, ctx);
        // Reads the first node with no check, which relies on kExpression matching in smallText. A
        // change to either must keep that match.
        benchmark::DoNotOptimize(result->nodesetval->nodeTab[0]);
        xmlXPathFreeObject(result);
    }
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
}
// One iteration is one selection, so the fixed count gives the same 100,000 as the engine's
// benchmark.
BENCHMARK(Libxml2SelectSingleNode)->Iterations(100000);

} // namespace

BENCHMARK_MAIN();
