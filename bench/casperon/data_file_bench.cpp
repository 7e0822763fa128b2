// Save and load of a data file holding 1,000 copiers of 20 profiles each, next to plain libxml2 parsing and
// serialising the same document text. The ratio of the two is the cost of the compound file, the filtered
// copy, the checks and the atomic save.
#include <atomic>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include "com/combstr.h"
#include "com/runtime.h"
#include "document/application_document.h"
#include "os/folders.h"
#include "persistence/document_persistence.h"

namespace {

constexpr int kCopiers = 1000;
constexpr int kProfiles = 20;

std::string Property(std::string_view name, std::string_view value) {
    return "<property name='" + std::string(name) + "' type='STRING'><value>" + std::string(value) +
           "</value></property>";
}

const std::string& DocumentText() {
    static const std::string text = [] {
        std::string t = "<casperon version='3.2.10'><profiledata/><copierdata>";
        for (int copier = 0; copier < kCopiers; ++copier) {
            const std::string c = std::to_string(copier);
            t += "<copier name='copier" + c + "'><properties>" + Property("ip", "10.0." + c) +
                 Property("non-anonymous_logon", "true") + "</properties><profiles>";
            for (int profile = 0; profile < kProfiles; ++profile) {
                const std::string p = std::to_string(profile);
                t += "<profile name='profile" + p + "' opcode='NOOP'><properties>" +
                     Property("hostid", "0a1b2c3d4e5f") + Property("port", "4687") +
                     Property("transfer_service_user", "scanner" + p) + Property("transfer_service", "ftp") +
                     "</properties></profile>";
            }
            t += "</profiles><status removeonsave='true'><state>online</state></status></copier>";
        }
        return t + "</copierdata></casperon>";
    }();
    return text;
}

struct Apartment {
    Apartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~Apartment() { CoUninitialize(); }
};

void BM_DataFileSave(benchmark::State& state) {
    const Apartment apartment;
    const tessaly::os::PrivateTempFolder folder;
    const std::atomic<bool> ending{true};
    casperon::ApplicationDocument document("3.2.10");
    document.ReplaceContent(tessaly::com::toUtf16(DocumentText()));
    casperon::DocumentPersistence persistence(document, "3.2.10", nullptr, ending);
    const CComBSTR file((folder.path() / "XbTool.dat").string());
    for (auto _ : state)
        if (persistence.Save(file, false) != S_OK)
            state.SkipWithError("save failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DocumentText().size()));
}
BENCHMARK(BM_DataFileSave)->Unit(benchmark::kMillisecond);

void BM_DataFileLoad(benchmark::State& state) {
    const Apartment apartment;
    const tessaly::os::PrivateTempFolder folder;
    const std::atomic<bool> ending{true};
    const CComBSTR file((folder.path() / "XbTool.dat").string());
    {
        casperon::ApplicationDocument document("3.2.10");
        document.ReplaceContent(tessaly::com::toUtf16(DocumentText()));
        casperon::DocumentPersistence(document, "3.2.10", nullptr, ending).Save(file, false);
    }
    for (auto _ : state) {
        casperon::ApplicationDocument document("3.2.10");
        casperon::DocumentPersistence persistence(document, "3.2.10", nullptr, ending);
        if (persistence.Load(file) != S_OK)
            state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DocumentText().size()));
}
BENCHMARK(BM_DataFileLoad)->Unit(benchmark::kMillisecond);

void BM_Libxml2ParseAndSerialise(benchmark::State& state) {
    const std::string& text = DocumentText();
    for (auto _ : state) {
        xmlDocPtr doc =
            xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        xmlChar* out = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &out, &size);
        benchmark::DoNotOptimize(size);
        xmlFree(out);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Libxml2ParseAndSerialise)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
