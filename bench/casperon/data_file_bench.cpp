// Save and load of a data file holding 1,000 copiers of 20 profiles each, next to plain libxml2 parsing and
// serialising the same document text. The ratio of the two is the cost of the compound file, the filters,
// the checks and the atomic save; the save with a walk object adds the copy it needs, the one with the
// backup the ".bak" rotation.
#include <atomic>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include "com/combstr.h"
#include "com/runtime.h"
#include "document/application_document.h"
#include "large_document.h"
#include "os/folders.h"
#include "persistence/document_persistence.h"
#include "saved_mark.h"

namespace {

struct Apartment {
    Apartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~Apartment() { CoUninitialize(); }
};

// Saves of the large document through save; ending tells the save that the session ends (no ".bak").
void SaveLargeDocument(benchmark::State& state, bool ending,
                       HRESULT (casperon::DocumentPersistence::*save)(const OLECHAR*, bool)) {
    const Apartment apartment;
    const tessaly::os::PrivateTempFolder folder;
    const std::atomic<bool> endingSession{ending};
    casperon::ApplicationDocument document("3.2.10");
    document.ReplaceContent(tessaly::com::toUtf16(casperon::testing::LargeDocumentText()));
    casperon::DocumentPersistence persistence(document, "3.2.10", nullptr, endingSession);
    const CComBSTR file((folder.path() / "XbTool.dat").string());
    for (auto _ : state)
        if ((persistence.*save)(file, false) != S_OK)
            state.SkipWithError("save failed");
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * casperon::testing::LargeDocumentText().size()));
}

void BM_DataFileSave(benchmark::State& state) {
    SaveLargeDocument(state, true, &casperon::DocumentPersistence::Save);
}
BENCHMARK(BM_DataFileSave)->Unit(benchmark::kMillisecond);

// The application's save: the ".bak" copy before and after it.
void BM_DataFileSaveWithBackup(benchmark::State& state) {
    SaveLargeDocument(state, false, &casperon::DocumentPersistence::SaveWithBackup);
}
BENCHMARK(BM_DataFileSaveWithBackup)->Unit(benchmark::kMillisecond);

// A document with one element that names a class: the save walk makes its object, on a copy.
void BM_DataFileSaveWithWalkObject(benchmark::State& state) {
    const Apartment apartment;
    const casperon::testing::SavedMarkClass marks;
    const tessaly::os::PrivateTempFolder folder;
    const std::atomic<bool> ending{true};
    casperon::ApplicationDocument document("3.2.10");
    std::u16string text = tessaly::com::toUtf16(casperon::testing::LargeDocumentText());
    text.insert(text.rfind(u"</casperon>"),
                u"<services><service GUID='" + std::u16string(casperon::testing::kSavedMarkGuid) +
                    u"' notifyonload='true'><value>v</value></service></services>");
    document.ReplaceContent(text);
    casperon::DocumentPersistence persistence(document, "3.2.10", nullptr, ending);
    const CComBSTR file((folder.path() / "XbTool.dat").string());
    for (auto _ : state)
        if (persistence.Save(file, false) != S_OK)
            state.SkipWithError("save failed");
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * casperon::testing::LargeDocumentText().size()));
}
BENCHMARK(BM_DataFileSaveWithWalkObject)->Unit(benchmark::kMillisecond);

// The data file the loads read, saved once for the whole run (in an apartment the caller has entered): saved
// anew for each batch of iterations, its freed document would be swept up by the batch's first load.
const CComBSTR& LargeDataFile() {
    static const tessaly::os::PrivateTempFolder folder;
    static const CComBSTR file = [] {
        CComBSTR name((folder.path() / "XbTool.dat").string());
        const std::atomic<bool> ending{true};
        casperon::ApplicationDocument document("3.2.10");
        document.ReplaceContent(tessaly::com::toUtf16(casperon::testing::LargeDocumentText()));
        casperon::DocumentPersistence(document, "3.2.10", nullptr, ending).Save(name, false);
        return name;
    }();
    return file;
}

void BM_DataFileLoad(benchmark::State& state) {
    const Apartment apartment;
    const CComBSTR& file = LargeDataFile();
    const std::atomic<bool> ending{true};
    for (auto _ : state) {
        casperon::ApplicationDocument document("3.2.10");
        casperon::DocumentPersistence persistence(document, "3.2.10", nullptr, ending);
        if (persistence.Load(file) != S_OK)
            state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * casperon::testing::LargeDocumentText().size()));
}
// The load and the reference it is set against run for two seconds each: in the default half second, two
// iterations of each leave the ratio to the state of the heap that the run begins in.
constexpr double kComparedSeconds = 2.0;

BENCHMARK(BM_DataFileLoad)->Unit(benchmark::kMillisecond)->MinTime(kComparedSeconds);

void BM_Libxml2ParseAndSerialise(benchmark::State& state) {
    const std::string& text = casperon::testing::LargeDocumentText();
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
BENCHMARK(BM_Libxml2ParseAndSerialise)->Unit(benchmark::kMillisecond)->MinTime(kComparedSeconds);

} // namespace
