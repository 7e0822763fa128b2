#include "copiers/copiers.h"

#include <string>
#include <vector>

#include "com/comerror.h"
#include "com/enumvariantimpl.h"
#include "copier/copier_driver.h"
#include "framework/attributes.h"
#include "framework/com_guard.h"
#include "xml/xpath_literal.h"

namespace quellin {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

std::vector<CComPtr<IXMLDOMNode>> Select(IXMLDOMNode* context, const std::u16string& xpath) {
    CComPtr<IXMLDOMNodeList> nodes;
    throwIfFailed(context->selectNodes(CComBSTR(xpath), &nodes));
    LONG length = 0;
    throwIfFailed(nodes->get_length(&length));
    std::vector<CComPtr<IXMLDOMNode>> found;
    for (LONG i = 0; i < length; ++i) {
        CComPtr<IXMLDOMNode> node;
        throwIfFailed(nodes->get_item(i, &node));
        found.push_back(node);
    }
    return found;
}

// The copier element of an id, under the document's copierdata.
CComPtr<IXMLDOMNode> CopierOfId(IXMLDOMNode* context, std::string_view id) {
    CComPtr<IXMLDOMNode> copier;
    const std::string xpath = "//copierdata/copier[@id=" + tessaly::xml::quoteXPathLiteral(id) + "]";
    throwIfFailed(context->selectSingleNode(CComBSTR(std::string_view(xpath)), &copier));
    return copier;
}

} // namespace

CComPtr<IXMLDOMNode> CVarnoXBCopiers::CollectionElement() {
    CComPtr<IXMLDOMNode> element;
    throwIfFailed(GetNodeOfPath(&element));
    if (!element)
        throw ComError(E_UNEXPECTED, "the collection has no element");
    return element;
}

std::vector<CComPtr<IXMLDOMNode>> CVarnoXBCopiers::CopierElements() {
    const CComPtr<IXMLDOMNode> collection = CollectionElement();
    std::vector<CComPtr<IXMLDOMNode>> copiers;
    for (const auto& item : Select(collection, u"copieritem"))
        if (CComPtr<IXMLDOMNode> copier = CopierOfId(collection, QVR::GetAttributeValue(item, "id")))
            copiers.push_back(copier);
    return copiers;
}

CComPtr<IVarnoXBCopier> CVarnoXBCopiers::Driver(IXMLDOMNode* copier) {
    CComPtr<IVarnoCasperon> application;
    throwIfFailed(GetParent(&application));
    CComPtr<IVarnoXBCopier> driver;
    throwIfFailed(
        CreateCopierDriver(copier, application, IID_IVarnoXBCopier, reinterpret_cast<void**>(&driver)));
    return driver;
}

HRESULT CVarnoXBCopiers::get_Item(VARIANT index, IVarnoXBCopier** copier) {
    return QVR::CatchHResult([&] {
        if (!copier)
            return E_POINTER;
        *copier = nullptr;
        const auto copiers = CopierElements();
        CComVariant position;
        if (index.vt == VT_BSTR) {
            const std::string ip = tessaly::com::toUtf8(tessaly::com::view(index.bstrVal));
            for (const auto& element : copiers)
                if (QVR::GetAttributeValue(element, "ip") == ip) {
                    *copier = Driver(element).Detach();
                    return S_OK;
                }
            return E_INVALIDARG;
        }
        if (FAILED(position.ChangeType(VT_I4, &index)) || position.lVal < 1 ||
            static_cast<size_t>(position.lVal) > copiers.size())
            return E_INVALIDARG;
        *copier = Driver(copiers[static_cast<size_t>(position.lVal) - 1]).Detach();
        return S_OK;
    });
}

HRESULT CVarnoXBCopiers::get__NewEnum(IUnknown** enumerator) {
    return QVR::CatchHResult([&] {
        if (!enumerator)
            return E_POINTER;
        *enumerator = nullptr;
        std::vector<CComVariant> drivers;
        for (const auto& element : CopierElements())
            drivers.emplace_back(static_cast<IDispatch*>(Driver(element).p));
        CComPtr<IEnumVARIANT> made;
        throwIfFailed(
            tessaly::com::makeEnumVariant(drivers.data(), drivers.data() + drivers.size(), nullptr, &made));
        return made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(enumerator));
    });
}

HRESULT CVarnoXBCopiers::get_Count(LONG* count) {
    return QVR::CatchHResult([&] {
        if (!count)
            return E_POINTER;
        *count = static_cast<LONG>(CopierElements().size());
        return S_OK;
    });
}

HRESULT CVarnoXBCopiers::get_Parent(IDispatch** parent) {
    if (!parent)
        return E_POINTER;
    const HRESULT hr = GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
    return hr == S_FALSE ? static_cast<HRESULT>(TLB_QVR_E_INVALIDOBJ) : hr;
}

HRESULT CVarnoXBCopiers::Add(VARIANT, VARIANT_BOOL, VARIANT_BOOL, LONG*) {
    return E_NOTIMPL;
}
HRESULT CVarnoXBCopiers::Remove(VARIANT) {
    return E_NOTIMPL;
}
HRESULT CVarnoXBCopiers::RemoveAll() {
    return E_NOTIMPL;
}
HRESULT CVarnoXBCopiers::AutoDetect(VARIANT_BOOL, LONG*) {
    return E_NOTIMPL;
}
HRESULT CVarnoXBCopiers::Cancel(LONG) {
    return E_NOTIMPL;
}

} // namespace quellin
