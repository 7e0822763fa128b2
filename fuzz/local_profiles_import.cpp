// Fuzz target: the import of a local profiles collection, any bytes as the document of a data file someone
// sent, read into an empty collection "mine" of an application document (below the tests' application
// object, of version 3.2.10.0, with the FTP folder "scans"). A refused import leaves the
// document as it was; an import taken back leaves it as it was too.
#include <filesystem>
#include <string>
#include <string_view>

#include "com/combstr.h"
#include "com/comptr.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "framework/class_factory.h"
#include "framework/folders.h"
#include "framework/registry_string.h"
#include "kortaval/flow_classes.h"
#include "local_profiles/local_profiles.h"
#include "support/target.h"
#include "test_application.h"
#include "xml/dom.h"

namespace {

using ulvenic::CVarnoXBLocalProfiles;

// Parsed afresh for each input, so nothing one import changes can reach the next. The name "mine"
// has to match the XPath in LLVMFuzzerTestOneInput.
constexpr char kApplication[] =
    R"(<casperon version="3.2.10.0"><profiles name="mine"/><profiledata/><flows/></casperon>)";
// Set once by LLVMFuzzerInitialize, then shared by the collections of all inputs.
CComPtr<IVarnoCasperon> application;
// The flow class a file's flow may name.
constexpr char kFlowClass[] = "{0C8E2D41-6A7B-4F93-8D15-2B3C4D5E6F70}";

// Serialises the whole document, so comparing two results also catches a change outside the
// collection's own element, such as one under flows.
std::string Text(IXMLDOMDocument* document) {
    CComBSTR xml;
    FUZZ_CHECK(document->get_xml(&xml) == S_OK, "the document's text");
    return xml.utf8();
}

} // namespace

// libFuzzer calls this once, before the first input. The COM apartment comes first because the
// later steps and every input rely on it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), "the apartment");
    // The class counts as a flow through the mere existence of this key: no value is written under
    // it.
    const std::string category = std::string("CLSID\\") + kFlowClass + "\\Implemented Categories\\" +
                                 tessaly::com::formatGuid(CATID_VarnoXBFlow);
    // RegCreateKey opens a key that already exists, so a second run over the same registry passes
    // too.
    for (const std::string& key : {std::string("Test.ImportedFlow\\CLSID"), category}) {
        HKEY created = nullptr;
        FUZZ_CHECK(RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(std::string_view(key)), &created) ==
                       ERROR_SUCCESS,
                   "the flow class's key");
        RegCloseKey(created);
    }
    // Leads from the ProgID to the class id that the category key above was built from; both must
    // use kFlowClass.
    FUZZ_CHECK(QVR::WriteRegistryString(HKEY_CLASSES_ROOT, "Test.ImportedFlow\\CLSID", "", kFlowClass),
               "the flow class");
    std::filesystem::create_directories(std::filesystem::path(QVR::GetFtpRootFolder()) / "scans");
    application = ulvenic::testing::MakeTestApplication({u"ftp"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CComPtr<IXMLDOMDocument> document;
    FUZZ_CHECK(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                               reinterpret_cast<void**>(&document)) == S_OK,
               "create the document");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // A parse failure can be reported through the flag, so the result and the flag are both
    // checked.
    FUZZ_CHECK(document->loadXML(CComBSTR(std::string_view(kApplication)), &loaded) == S_OK &&
                   loaded == VARIANT_TRUE,
               "load the application document");
    CComPtr<IXMLDOMElement> root;
    FUZZ_CHECK(document->get_documentElement(&root) == S_OK, "the root");
    CComPtr<IVarnoXBProfiles> mine;
    FUZZ_CHECK(QVR::CXBClassFactory<CVarnoXBLocalProfiles>::CreateXBObject(
                   root, CComBSTR(u"/casperon/profiles[@name='mine']"), application, FALSE,
                   IID_IVarnoXBProfiles, reinterpret_cast<void**>(&mine)) == S_OK,
               "the collection");
    // The downcast holds because CreateXBObject was instantiated with this very class. The raw
    // pointer owns nothing; "mine" keeps the object alive.
    CVarnoXBLocalProfiles* collection = static_cast<CVarnoXBLocalProfiles*>(mine.p);

    // Taken after the collection is created, so only what the import does can make a difference.
    const std::string before = Text(document);
    CComPtr<IStream> stream;
    // SHCreateMemStream copies the bytes and returns a stream with one reference, which Attach
    // takes over without adding another.
    stream.Attach(SHCreateMemStream(data, static_cast<UINT>(size)));
    FUZZ_CHECK(stream, "the file's stream");
    const HRESULT hr = collection->LoadFromStream(stream);
    // Drops any error object the import left on this thread, so that it does not outlive the
    // input.
    SetErrorInfo(0, nullptr);
    if (FAILED(hr)) {
        FUZZ_CHECK(Text(document) == before, "a refused import that changed the document");
        return 0;
    }
    // FAILED lets other success codes such as S_FALSE through; this check does not.
    FUZZ_CHECK(hr == S_OK, "the import's answer");
    // Reached only after a successful import; the document's text alone decides whether the undo
    // was complete.
    collection->RevertLoadFromStream();
    FUZZ_CHECK(Text(document) == before, "an import taken back that left some of it");
    return 0;
}
