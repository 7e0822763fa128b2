/*
 * Turns a validated device into document content and a driver. ListValidatedCopier checks the
 * record, derives the device's id and finds the copier element of that id or makes one, then
 * stores the validation's results on it. ListKnownCopier takes over from there: it makes the
 * driver from the element's attributes and adds a copieritem holding the same id. The document is
 * thus the only state, and the id is the link between a collection's items and the shared elements
 * under copierdata. The helpers report failures by throwing, which ListValidatedCopier uses to
 * take back a new element.
 */
#include "copiers/copier_adder.h"

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/guidtext.h"
#include "copier/copier_driver.h"
#include "driver/copier_description.h"
#include "driver/copier_identity.h"
#include "framework/attributes.h"
#include "validation/discovery_classes.h"
#include "validation/validation_record.h"
#include "xml/xpath_literal.h"

namespace quellin {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// Null when nothing matches: selectSingleNode then answers S_FALSE, which is no failure and so
// does not throw. Callers use the null to decide whether to create.
CComPtr<IXMLDOMNode> SelectOne(IXMLDOMNode* context, const std::string& xpath) {
    CComPtr<IXMLDOMNode> node;
    throwIfFailed(context->selectSingleNode(CComBSTR(std::string_view(xpath)), &node));
    return node;
}

// A new element of that name appended to the parent.
CComPtr<IXMLDOMNode> AppendElement(IXMLDOMNode* parent, std::string_view name) {
    // Nodes are created by a document, so the parent's own is used; the new element belongs to the
    // tree only after appendChild.
    CComPtr<IXMLDOMDocument> document;
    throwIfFailed(parent->get_ownerDocument(&document));
    if (!document)
        throw ComError(E_UNEXPECTED, "the element has no document");
    CComPtr<IXMLDOMNode> created, appended;
    throwIfFailed(document->createNode(CComVariant(static_cast<int>(NODE_ELEMENT)), CComBSTR(name),
                                       CComBSTR(u""), &created));
    throwIfFailed(parent->appendChild(created, &appended));
    return appended;
}

// The name serves both as the XPath that looks for the child and as the name of the new element,
// so it has to be a plain element name, not a longer path.
CComPtr<IXMLDOMNode> ChildOrNew(IXMLDOMNode* parent, std::string_view name) {
    if (CComPtr<IXMLDOMNode> child = SelectOne(parent, std::string(name)))
        return child;
    return AppendElement(parent, name);
}

void SetChildText(IXMLDOMNode* parent, std::string_view name, std::string_view text,
                  std::string_view persist) {
    const CComPtr<IXMLDOMNode> child = ChildOrNew(parent, name);
    QVR::SetNodeAttribute(child, "persist", persist);
    throwIfFailed(child->put_text(CComBSTR(text)));
}

// Failures are ignored rather than thrown, since this runs while another exception is being
// handled and that one has to reach the caller. A node without a parent is left as it is.
void Remove(IXMLDOMNode* node) {
    CComPtr<IXMLDOMNode> parent, removed;
    if (SUCCEEDED(node->get_parentNode(&parent)) && parent)
        parent->removeChild(node, &removed);
}

// The document's copierdata, made beside the collections with its status_thread when missing.
CComPtr<IXMLDOMNode> CopierData(IXMLDOMNode* collection) {
    // The parent of the collection element is the root here, which makes copierdata a sibling of
    // the collection and lets several collections share it.
    CComPtr<IXMLDOMNode> root;
    throwIfFailed(collection->get_parentNode(&root));
    if (!root)
        throw ComError(E_UNEXPECTED, "the collection is not in the document");
    const CComPtr<IXMLDOMNode> copierdata = ChildOrNew(root, "copierdata");
    // Checked even when copierdata was already there, so a document that has the one without the
    // other is completed.
    if (!SelectOne(copierdata, "status_thread")) {
        const CComPtr<IXMLDOMNode> thread = AppendElement(copierdata, "status_thread");
        QVR::SetNodeAttribute(thread, "threadhandle", "0");
        QVR::SetNodeAttribute(thread, "canceleventname", "");
    }
    return copierdata;
}

std::string Narrow(BSTR text) {
    return CComBSTR(tessaly::com::view(text)).utf8();
}

// A new copier element for the validated device, with the layout the drivers read.
CComPtr<IXMLDOMNode> MakeCopierElement(IXMLDOMNode* collection, const NewCopier& copier, std::string_view id,
                                       const ValidationRecord& record) {
    const CComPtr<IXMLDOMNode> element = AppendElement(CopierData(collection), "copier");
    // The validator's class is optional and falls back to the manager's. The driver's class is
    // dereferenced below without a test, so the record must have passed IsValidationRecordValid,
    // as ListValidatedCopier sees to.
    const CLSID validator = record.validatorClsid ? *record.validatorClsid : CLSID_ValidatorMgr;
    const std::pair<std::string_view, std::string> attributes[] = {
        {"ip", copier.address},
        {"id", std::string(id)},
        {"mac", Narrow(record.macAddress)},
        {"name", Narrow(record.name)},
        {"autodetected", copier.autodetected ? "true" : "false"},
        {"guidval", tessaly::com::formatGuid(validator)},
        {"GUID", tessaly::com::formatGuid(*record.copierClsid)},
        {"user", ""},
        {"password", ""}};
    for (const auto& [name, value] : attributes)
        QVR::SetNodeAttribute(element, name, value);
    if (!copier.dnsName.empty())
        QVR::SetNodeAttribute(element, "dnsname", copier.dnsName);
    return element;
}

// What validation told of the device, on its element new or found again.
void StoreValidation(IXMLDOMNode* element, const NewCopier& copier, const ValidationRecord& record) {
    // A device found again by its id under another address gets the new address here, while its
    // element and id stay. The DNS name is replaced only by another name: adding the device by
    // address keeps the one it had.
    QVR::SetNodeAttribute(element, "ip", copier.address);
    if (!copier.dnsName.empty())
        QVR::SetNodeAttribute(element, "dnsname", copier.dnsName);
    QVR::WriteDescriptionRecord(element, record);
    QVR::WriteDescriptionProperties(ChildOrNew(element, "properties"), record);
    SetChildText(element, "validated", "true", "false");
}

CComPtr<IVarnoXBCopier> MakeDriver(IXMLDOMNode* copier, IVarnoCasperon* application) {
    CComPtr<IVarnoXBCopier> driver;
    throwIfFailed(
        CreateCopierDriver(copier, application, IID_IVarnoXBCopier, reinterpret_cast<void**>(&driver)));
    return driver;
}

} // namespace

CComPtr<IXMLDOMNode> FindCopierOfAddress(IXMLDOMNode* context, std::string_view ip) {
    // The leading `//` searches from the document's root, so any node of the document will do as
    // context, the collection element included.
    return SelectOne(context, "//copierdata/copier[@ip=" + tessaly::xml::quoteXPathLiteral(ip) + "]");
}

CComPtr<IXMLDOMNode> FindCopierOfId(IXMLDOMNode* context, std::string_view id) {
    return SelectOne(context, "//copierdata/copier[@id=" + tessaly::xml::quoteXPathLiteral(id) + "]");
}

HRESULT ValidateAddress(const std::string& address, ValidationRecord& record) {
    CComPtr<IValidator> manager;
    HRESULT hr = CoCreateInstance(CLSID_ValidatorMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IValidator,
                                  reinterpret_cast<void**>(&manager));
    if (FAILED(hr))
        return hr;
    hr = manager->Validate(address.c_str(), nullptr, &record);
    if (FAILED(hr))
        return hr;
    return QVR::IsValidationRecordValid(&record) ? S_OK : static_cast<HRESULT>(TLB_QVR_E_IPUNREACHABLE);
}

CComPtr<IVarnoXBCopier> ListKnownCopier(IXMLDOMNode* collection, IVarnoCasperon* application,
                                        IXMLDOMNode* copier) {
    const std::string id = QVR::GetAttributeValue(copier, "id");
    // The driver comes before the item: if it cannot be made, the exception leaves the
    // collection's list unchanged.
    CComPtr<IVarnoXBCopier> driver = MakeDriver(copier, application);
    // Adding the same copier twice leaves one copieritem: the second time this finds the id and
    // only the driver is made.
    if (!SelectOne(collection, "copieritem[@id=" + tessaly::xml::quoteXPathLiteral(id) + "]"))
        QVR::SetNodeAttribute(AppendElement(collection, "copieritem"), "id", id);
    return driver;
}

CComPtr<IVarnoXBCopier> ListValidatedCopier(IXMLDOMNode* collection, IVarnoCasperon* application,
                                            const NewCopier& copier, const ValidationRecord& record) {
    if (!QVR::IsValidationRecordValid(&record))
        throw ComError(TLB_QVR_E_IPUNREACHABLE, "no validator accepted the device");
    // Tested before the document is touched, so a refusal has nothing to undo.
    if (*record.copierClsid == CLSID_CprCgr)
        throw ComError(TLB_QVR_E_IPNOTOFTHISTYPE, "the legacy driver is not served");
    const std::string id = QVR::MakeCopierId(record, copier.address);
    CComPtr<IXMLDOMNode> element = FindCopierOfId(collection, id);
    // Remembers whether the element is new, because the handler below may remove only what this
    // call created.
    const bool made = !element;
    if (made)
        element = MakeCopierElement(collection, copier, id, record);
    try {
        StoreValidation(element, copier, record);
        return ListKnownCopier(collection, application, element);
    } catch (...) {
        // An element that was found may be listed by other collections, so it stays in the
        // document.
        if (made)
            Remove(element);
        throw;
    }
}

} // namespace quellin
