// The collection's data file: its list and the copier elements it names. A load merges the list of the
// same name from another data file: a copier the application already holds (by id, else by address) keeps
// its element, any other comes with its element. The whole list is checked before anything is added.
#include <set>
#include <string>
#include <vector>

#include "com/comerror.h"
#include "com/comvariant.h"
#include "copiers/copiers.h"
#include "dom/dom_steps.h"
#include "framework/attributes.h"
#include "framework/com_guard.h"
#include "framework/non_persistent.h"
#include "xml/xpath_literal.h"

namespace quellin {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;
using ulvenic::ChildrenOf;
using ulvenic::CopyOf;
using ulvenic::Select;

namespace {

// Builds a step with one attribute test, such as copiers[@name=...]. The value goes through the
// literal quoting, so quote marks in a collection name cannot break the expression.
std::u16string Path(std::string_view step, std::string_view attribute, std::string_view value) {
    return tessaly::com::toUtf16(std::string(step) + "[@" + std::string(attribute) + "=" +
                                 tessaly::xml::quoteXPathLiteral(value) + "]");
}

// The copier element of that id or address under the copierdata of root.
CComPtr<IXMLDOMNode> CopierWith(IXMLDOMNode* root, std::string_view attribute, std::string_view value) {
    return Select(root, Path("copierdata/copier", attribute, value));
}

// The node type is checked as well as the name, so text and comments between the elements are
// passed over.
bool IsElement(IXMLDOMNode* node, std::u16string_view name) {
    DOMNodeType type = NODE_INVALID;
    CComBSTR nodeName;
    throwIfFailed(node->get_nodeType(&type));
    throwIfFailed(node->get_nodeName(&nodeName));
    return type == NODE_ELEMENT && nodeName.view() == name;
}

// What one item of the file adds: the id to list, and the copier element to copy when the application has
// none for it.
struct Merged {
    std::string id;
    CComPtr<IXMLDOMNode> copier;
};

} // namespace

HRESULT CVarnoXBCopiers::LoadFromStream(IStream* stream) {
    // The record of an earlier load is dropped first, so a later revert undoes this load alone.
    loaded_.clear();
    const HRESULT hr = QVR::CatchHResult([&] {
        if (!stream)
            throw ComError(E_INVALIDARG);
        const CComPtr<IXMLDOMDocument> document = ulvenic::NewDocument();
        throwIfFailed(document->put_async(VARIANT_FALSE));
        VARIANT_BOOL read = VARIANT_FALSE;
        CComPtr<IXMLDOMElement> root;
        // A parse failure can come back as a success code with read left false, and an empty
        // document as S_FALSE without a root, so the result, the flag and the pointer are all
        // tested.
        if (FAILED(document->load(CComVariant(static_cast<IUnknown*>(stream)), &read)) ||
            read != VARIANT_TRUE || document->get_documentElement(&root) != S_OK || !root)
            throw ComError(TLB_QVR_E_INVALIDSOURCEFILE);
        const CComPtr<IXMLDOMNode> list = Select(root, Path("copiers", "name", m_bstrName.utf8()));
        if (!list)
            throw ComError(TLB_QVR_E_INVALIDSOURCEFILE);

        const CComPtr<IXMLDOMNode> collection = CollectionElement();
        // Starting from the ids already in the collection makes the insert below refuse both those
        // and repeats within the file.
        std::set<std::string> listed;
        for (const auto& item : ChildrenOf(collection))
            if (IsElement(item, u"copieritem"))
                listed.insert(QVR::GetAttributeValue(item, "id"));
        std::vector<Merged> merged;
        for (const auto& item : ChildrenOf(list)) {
            if (!IsElement(item, u"copieritem"))
                continue;
            const std::string id = QVR::GetAttributeValue(item, "id");
            const CComPtr<IXMLDOMNode> copier = id.empty() ? nullptr : CopierWith(root, "id", id);
            const std::string ip = copier ? QVR::GetAttributeValue(copier, "ip") : std::string();
            // An empty address here covers three faults: an item without an id, an id with no
            // copier element in the file, and a copier without an address. One such item refuses
            // the whole file, and nothing has been changed yet.
            if (ip.empty())
                throw ComError(TLB_QVR_E_INVALIDSOURCEFILE);
            CComPtr<IXMLDOMNode> present = CopierWith(m_spDocument, "id", id);
            if (!present)
                present = CopierWith(m_spDocument, "ip", ip);
            Merged entry{present ? QVR::GetAttributeValue(present, "id") : id,
                         present ? nullptr : CopyOf(copier, true)};
            if (listed.insert(entry.id).second)
                merged.push_back(std::move(entry));
        }

        // The live document changes from here on. Each node is recorded right after it is
        // appended, so a failure partway can be undone by RevertLoadFromStream. After a success
        // the record is kept, and the load can still be reverted until the next one starts.
        try {
            CComPtr<IXMLDOMNode> copierdata = Select(m_spDocument, u"copierdata");
            if (!copierdata && !merged.empty()) {
                CComPtr<IXMLDOMElement> made;
                throwIfFailed(document->createElement(CComBSTR(u"copierdata"), &made));
                copierdata = made;
                ulvenic::Append(m_spDocument, copierdata);
                loaded_.push_back(copierdata);
            }
            for (const Merged& entry : merged) {
                if (entry.copier) {
                    ulvenic::Append(copierdata, entry.copier);
                    loaded_.push_back(entry.copier);
                }
                CComPtr<IXMLDOMElement> made;
                throwIfFailed(document->createElement(CComBSTR(u"copieritem"), &made));
                const CComPtr<IXMLDOMNode> item(made);
                QVR::SetNodeAttribute(item, "id", entry.id);
                ulvenic::Append(collection, item);
                loaded_.push_back(item);
            }
        } catch (...) {
            RevertLoadFromStream();
            throw;
        }
        return S_OK;
    });
    if (SUCCEEDED(hr))
        return S_OK;
    return ReportErrorRet(hr, hr);
}

void CVarnoXBCopiers::RevertLoadFromStream() {
    // Nodes go in the reverse of the order they were added: an item before its copier, and a
    // copierdata element made by the load last, once its children are out. Clearing the record
    // makes a second call do nothing.
    for (auto node = loaded_.rbegin(); node != loaded_.rend(); ++node)
        ulvenic::Detach(*node);
    loaded_.clear();
}

HRESULT CVarnoXBCopiers::SaveToStream(IStream* stream) {
    return QVR::CatchHResult([&] {
        if (!stream)
            throw ComError(E_INVALIDARG);
        const CComPtr<IXMLDOMDocument> document = ulvenic::NewDocument();
        // The root is copied without its children, so other lists and unlisted copiers stay out of
        // the file.
        const CComPtr<IXMLDOMNode> root = CopyOf(m_spDocument, false);
        ulvenic::Append(document, root);
        CComPtr<IXMLDOMElement> copierdata;
        throwIfFailed(document->createElement(CComBSTR(u"copierdata"), &copierdata));
        ulvenic::Append(root, copierdata);
        for (const Listed& listed : ListedCopiers())
            ulvenic::Append(copierdata, CopyOf(listed.copier, true));
        ulvenic::Append(root, CopyOf(CollectionElement(), true));
        // The stripping works on the copy, so the live document keeps its non-persistent values.
        QVR::StripNonPersistent(root);
        throwIfFailed(document->save(CComVariant(static_cast<IUnknown*>(stream))));
        return S_OK;
    });
}

} // namespace quellin
