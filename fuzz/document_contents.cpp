// Fuzz target: the document text of the data file, any bytes as its stream "CONTENTS", opened as Casperon
// opens "XbTool.dat" into a new application object and as the data file of a collection. A failed load leaves
// the document as it was; a load that succeeds holds a "casperon" root of the server's version, and saving it
// gives a file that loads again. The collection reader answers S_OK only with a "copiers" or "profiles"
// element.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <strings.h>

#include "com/combstr.h"
#include "com/runtime.h"
#include "document/application_document.h"
#include "os/folders.h"
#include "persistence/collection_file.h"
#include "persistence/document_persistence.h"
#include "storage/compound_file.h"
#include "support/target.h"

namespace {

namespace fs = std::filesystem;
using casperon::ApplicationDocument;
using casperon::DocumentPersistence;

constexpr const char* kVersion = "3.2.10";

void WriteDataFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    CComPtr<IStorage> storage;
    FUZZ_CHECK(StgCreateDocfile(CComBSTR(path.string()), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                                0, &storage) == S_OK,
               "create the data file");
    CComPtr<IStream> stream;
    FUZZ_CHECK(storage->CreateStream(CComBSTR(u"CONTENTS"), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE,
                                     0, 0, &stream) == S_OK,
               "create CONTENTS");
    ULONG written = 0;
    FUZZ_CHECK(stream->Write(data, static_cast<ULONG>(size), &written) == S_OK && written == size,
               "write CONTENTS");
    stream.Release();
    FUZZ_CHECK(storage->Commit(STGC_OVERWRITE) == S_OK, "commit the data file");
}

std::string DocumentText(const ApplicationDocument& document) {
    CComBSTR xml;
    FUZZ_CHECK(document.GetNodeXml(u"", &xml) == S_OK, "the document's text");
    return xml.utf8();
}

std::string RootName(const ApplicationDocument& document) {
    CComBSTR name;
    FUZZ_CHECK(document.root() && document.root()->get_nodeName(&name) == S_OK, "the root's name");
    return name.utf8();
}

void CheckCollection(const fs::path& path, const std::string& progId) {
    CComPtr<IXMLDOMNode> collection;
    const HRESULT hr = casperon::OpenCollectionInFile(path.string(), progId, "", collection);
    FUZZ_CHECK(hr == S_OK || FAILED(hr), "the collection reader's answer");
    if (hr != S_OK)
        return;
    CComBSTR kind;
    FUZZ_CHECK(collection && collection->get_nodeName(&kind) == S_OK, "the collection's name");
    FUZZ_CHECK(strcasecmp(kind.utf8().c_str(), "copiers") == 0 ||
                   strcasecmp(kind.utf8().c_str(), "profiles") == 0,
               "a collection that is neither copiers nor profiles: " + kind.utf8());
}

struct Files {
    tessaly::os::PrivateTempFolder folder;
    fs::path data = folder.path() / "XbTool.dat";
    fs::path saved = folder.path() / "Saved.dat";
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Each failed load is written to the event log.
    ::setenv("TESSALY_EVENTLOG", "/dev/null", 1);
    FUZZ_CHECK(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK, "the apartment");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Files files;
    WriteDataFile(files.data, data, size);

    const std::atomic<bool> ending{false};
    ApplicationDocument document(kVersion);
    DocumentPersistence persistence(document, kVersion, nullptr, ending);
    const std::string before = DocumentText(document);
    const HRESULT loaded = persistence.Load(CComBSTR(files.data.string()));
    FUZZ_CHECK(loaded == S_OK || FAILED(loaded), "Load answered a success other than S_OK");
    if (FAILED(loaded)) {
        FUZZ_CHECK(DocumentText(document) == before, "a failed load changed the document");
    } else {
        FUZZ_CHECK(RootName(document) == "casperon", "a loaded document without the root casperon");
        FUZZ_CHECK(persistence.Save(CComBSTR(files.saved.string()), false) == S_OK,
                   "the loaded document does not save");
        ApplicationDocument reopened(kVersion);
        DocumentPersistence again(reopened, kVersion, nullptr, ending);
        FUZZ_CHECK(again.Load(CComBSTR(files.saved.string())) == S_OK, "the saved document does not load");
    }
    CheckCollection(files.data, "");
    CheckCollection(files.data, "XBSDK.VarnoXBCopiers");
    CheckCollection(files.data, "XBSDK.VarnoXBLocalProfiles");
    return 0;
}
