/*
 * Fetches a copier's description page over HTTP and fills a validation record from the attributes
 * of its root. Validate passes the address to FetchPage and the body to ParsePage; an empty body
 * or a failed parse ends in E_FAIL, while a page that is not marked open returns S_OK and leaves
 * the record untouched. What goes into the record is allocated as BSTRs or with CoTaskMemAlloc,
 * and no pointer to it is kept here. Validators are reference counted and delete themselves, while
 * their class object is static and shared by the registration and the exported getter.
 */
#include "standin_validator.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "framework/attributes.h"
#include "net/http_request.h"
#include "net/http_session.h"
#include "os/folders.h"
#include "xml/dom.h"

namespace mirelto::testing {
namespace {

// The body of the page at the address, empty when none is served.
std::string FetchPage(const std::string& address) {
    tessaly::net::http::Session session;
    const auto connection = session.connect(address, 80);
    const auto request = connection->openRequest("GET", "/copier_xml.html", false);
    // The order of the conditions matters: the status code is read after the request was sent and
    // the response received, and a failure of an earlier step skips the later ones.
    if (request->send() != 0 || request->receiveResponse() != 0 || request->statusCode() != 200)
        return {};
    std::string body;
    for (;;) {
        std::string chunk;
        // An empty chunk marks the end of the body. A read error returns what has arrived so far,
        // and the parser then decides whether that is a page.
        if (request->readData(65536, &chunk) != 0 || chunk.empty())
            return body;
        body += chunk;
    }
}

// The page parsed in the encoding it declares; null when it does not parse.
CComPtr<IXMLDOMDocument> ParsePage(const std::string& body) {
    const tessaly::os::PrivateTempFolder folder;
    const std::filesystem::path file = folder.path() / "copier_xml.html";
    // The bytes go through a file because load reads them undecoded and applies the declared
    // encoding, while loadXML expects text that is already UTF-16. The temporary stream closes at
    // the end of this statement, so the file is complete before load opens it.
    std::ofstream(file, std::ios::binary) << body;
    CComPtr<IXMLDOMDocument> page;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (FAILED(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                               reinterpret_cast<void**>(&page))) ||
        FAILED(page->load(CComVariant(CComBSTR(std::string_view(file.string()))), &loaded)))
        loaded = VARIANT_FALSE;
    // load answers malformed XML with a success code and a false flag, so the flag decides and not
    // the HRESULT alone.
    return loaded == VARIANT_TRUE ? page : nullptr;
}

BSTR Attribute(IXMLDOMNode* root, std::string_view name) {
    // Detach gives up ownership of the string, so the BSTR outlives the temporary and belongs to
    // the record.
    return QVR::GetAttributeText(root, name).Detach();
}

class StandInValidator final : public IValidator {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown || riid == IID_IValidator ? static_cast<IValidator*>(this) : nullptr;
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        // The new count is kept in a local because the member no longer exists after delete this.
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT Validate(const char* address, const WCHAR*, ValidationRecord* record) override {
        if (!address || !record)
            return E_POINTER;
        const std::string body = FetchPage(address);
        const CComPtr<IXMLDOMDocument> page = body.empty() ? nullptr : ParsePage(body);
        if (!page)
            return E_FAIL;
        CComPtr<IXMLDOMNode> root;
        page->selectSingleNode(CComBSTR(u"/COPIER"), &root);
        if (!root || QVR::GetAttributeValue(root, "halvern") != "open")
            return S_OK;
        record->copierClsid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        *record->copierClsid = CLSID_Mirelto;
        record->name = Attribute(root, "name");
        record->model = Attribute(root, "type");
        record->location = Attribute(root, "Location");
        record->serialNumber = Attribute(root, "sn");
        record->macAddress = Attribute(root, "mac");
        CComBSTR xml;
        page->get_xml(&xml);
        const std::string text = xml.utf8();
        // The length includes the terminating null: a text of 2 characters gives 3, and the copy
        // below writes exactly these 3 bytes.
        record->textLength = static_cast<unsigned long>(text.size() + 1);
        record->text = static_cast<decltype(record->text)>(CoTaskMemAlloc(text.size() + 1));
        std::copy(text.c_str(), text.c_str() + text.size() + 1, record->text);
        return S_OK;
    }

private:
    // The count starts at 1, the creator's reference, which the class object's CreateInstance
    // gives back.
    std::atomic<ULONG> references_{1};
};

class StandInValidatorFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv =
            riid == IID_IUnknown || riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* made = new StandInValidator;
        // QueryInterface raises the count from 1 to 2 and Release lowers it to 1, the caller's
        // reference. If riid is refused, the count goes from 1 to 0 and the object is deleted
        // here.
        const HRESULT hr = made->QueryInterface(riid, ppv);
        made->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

StandInValidatorFactory factory;

} // namespace

HRESULT GetStandInValidatorClassObject(REFIID riid, void** ppv) {
    return factory.QueryInterface(riid, ppv);
}

StandInValidatorRegistration::StandInValidatorRegistration() {
    // REGCLS_MULTIPLEUSE lets one registration answer repeated lookups. cookie_ receives the key
    // with which the destructor withdraws it.
    CoRegisterClassObject(CLSID_StandInValidator, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                          &cookie_);
}

StandInValidatorRegistration::~StandInValidatorRegistration() {
    CoRevokeClassObject(cookie_);
}

} // namespace mirelto::testing
