/*
 * Opens another data file read-only, parses its contents stream into a private document and hands
 * out one collection element of it. The steps depend on each other: storage, stream, parsed root,
 * selected node, then the checks of node name and "name" attribute. Failures to open return the
 * storage's own code, while content that does not fit gets one of the two type library codes.
 */
#include "persistence/collection_file.h"

#include <algorithm>
#include <cctype>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comvariant.h"
#include "document/application_document.h"
#include "framework/attributes.h"
#include "persistence/document_persistence.h"
#include "storage/compound_file.h"

namespace casperon {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative char values, which
// bytes above 127 would give.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

HRESULT OpenCollectionInFile(const std::string& path, const std::string& progId, const std::string& name,
                             CComPtr<IXMLDOMNode>& collection) {
    CComPtr<IStorage> storage;
    if (const HRESULT hr =
            StgOpenStorage(CComBSTR(path), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage);
        FAILED(hr))
        return hr;
    CComPtr<IStream> stream;
    if (const HRESULT hr = storage->OpenStream(CComBSTR(kContentsStream), nullptr,
                                               STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
        FAILED(hr))
        return hr;
    try {
        const auto document = CreateFreeThreadedDocument();
        // With a synchronous load the result in loaded is final when the call returns.
        document->put_async(VARIANT_FALSE);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        CComPtr<IXMLDOMNode> root;
        if (FAILED(document->load(CComVariant(static_cast<IUnknown*>(stream.p)), &loaded)) ||
            loaded != VARIANT_TRUE || FAILED(document->selectSingleNode(CComBSTR(u"casperon"), &root)) ||
            !root)
            return TLB_QVR_E_INVALIDSOURCEFILE;
        CComPtr<IXMLDOMNodeList> candidates;
        // The ProgID is searched with case distinguished: "A.Profiles.1" selects profiles,
        // "A.profiles.1" selects copiers. Without a ProgID the selection takes in nodes of other
        // kinds too, so the first one can be a comment or text.
        const char16_t* const selection = progId.empty() ? u"*|text()|comment()|processing-instruction()"
                                          : progId.find("Profiles") != std::string::npos ? u"profiles"
                                                                                         : u"copiers";
        LONG count = 0;
        CComPtr<IXMLDOMNode> first;
        if (FAILED(root->selectNodes(CComBSTR(selection), &candidates)) ||
            FAILED(candidates->get_length(&count)) || count > 2 || count == 0 ||
            FAILED(candidates->get_item(0, &first)) || !first)
            return TLB_QVR_E_INVALIDSOURCEFILE;
        CComBSTR kind;
        first->get_nodeName(&kind);
        // Needed for the selection without a ProgID, where the first node may have any name or be
        // no element at all.
        if (!SameName(kind.utf8(), "copiers") && !SameName(kind.utf8(), "profiles"))
            return TLB_QVR_E_INVALIDSOURCEFILE;
        if (!name.empty()) {
            CComPtr<IXMLDOMElement> element;
            CComVariant attribute;
            // A missing attribute answers S_FALSE, hence the test against S_OK; it counts as
            // another name. The names are compared exactly, unlike the node names above.
            if (FAILED(first->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element))) ||
                element->getAttribute(CComBSTR(u"name"), &attribute) != S_OK || attribute.vt != VT_BSTR ||
                tessaly::com::toUtf8(tessaly::com::view(attribute.bstrVal)) != name)
                return TLB_QVR_E_OBJNAMEDIFERENT;
        }
        // Assigned after the last check, so a failure leaves the caller's pointer as it was.
        collection = first;
        return S_OK;
    } catch (const tessaly::com::ComError& error) {
        return error.hr();
    }
}

} // namespace casperon
