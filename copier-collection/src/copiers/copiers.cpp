/*
 * Serves a copier collection straight from the XML document, keeping no list of its own.
 * ListedCopiers pairs each copieritem with the copier element of the same id, and lookup, count,
 * enumeration and removal all start from those pairs. Drivers are made from the copier elements
 * when they are asked for. The inner methods throw, and CatchHResult turns that into an HRESULT
 * where COM callers enter. Removal and adding change the document first and fire their event
 * afterwards.
 */
#include "copiers/copiers.h"

#include <string>
#include <system_error>
#include <vector>

#include "com/comerror.h"
#include "com/enumvariantimpl.h"
#include "copier/copier_driver.h"
#include "copiers/copier_adder.h"
#include "framework/attributes.h"
#include "framework/com_guard.h"
#include "net/certificate_pins.h"
#include "xml/xpath_literal.h"

namespace quellin {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// The nodes are copied into a vector with their own references, so a caller can remove them from
// the document while walking the result.
std::vector<CComPtr<IXMLDOMNode>> Select(IXMLDOMNode* context, std::string_view xpath) {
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

// The certificate pins of a copier that has gone, by its address and its DNS name (from this process only
// when the pin table cannot be saved).
void ForgetCertificate(IXMLDOMNode* copier) {
    // Each name has its own try, so a failure to save after the address does not keep the DNS
    // name's pin from being dropped. Empty attributes are passed over.
    for (const char* name : {"ip", "dnsname"})
        if (const std::string host = QVR::GetAttributeValue(copier, name); !host.empty())
            try {
                tessaly::net::http::CertificatePins::instance().unpin(host);
            } catch (const std::system_error&) {
            }
}

} // namespace

CComPtr<IXMLDOMNode> CVarnoXBCopiers::CollectionElement() {
    CComPtr<IXMLDOMNode> element;
    throwIfFailed(GetNodeOfPath(&element));
    if (!element)
        throw ComError(E_UNEXPECTED, "the collection has no element");
    return element;
}

// Items whose id has no copier element are left out, and positions and Count follow this filtered
// list. With three items of which the second has no element, Count is 2 and position 2 is the
// third item.
std::vector<CVarnoXBCopiers::Listed> CVarnoXBCopiers::ListedCopiers() {
    const CComPtr<IXMLDOMNode> collection = CollectionElement();
    std::vector<Listed> listed;
    for (const auto& item : Select(collection, "copieritem"))
        if (CComPtr<IXMLDOMNode> copier = FindCopierOfId(collection, QVR::GetAttributeValue(item, "id")))
            listed.push_back({item, copier});
    return listed;
}

// The variant's type chooses the lookup: a string is an address, an object is asked for its
// address through IVarnoXBCopier, and anything else must convert to a position. A string "2" is
// therefore compared with addresses and never taken as the second item.
CVarnoXBCopiers::Listed CVarnoXBCopiers::FindListed(const VARIANT& index) {
    const auto listed = ListedCopiers();
    std::string ip;
    if (index.vt == VT_BSTR) {
        ip = tessaly::com::toUtf8(tessaly::com::view(index.bstrVal));
    } else if (index.vt == VT_DISPATCH) {
        CComPtr<IVarnoXBCopier> copier;
        CComBSTR address;
        if (!index.pdispVal ||
            FAILED(index.pdispVal->QueryInterface(IID_IVarnoXBCopier, reinterpret_cast<void**>(&copier))) ||
            FAILED(copier->get_ip(&address)))
            throw ComError(E_INVALIDARG, "not a copier");
        ip = address.utf8();
    } else {
        // Positions start at 1, so 1 gives listed[0], while 0 and size + 1 are refused. The test
        // for less than 1 comes before the cast, which would turn a negative number into a huge
        // one.
        CComVariant position;
        if (FAILED(position.ChangeType(VT_I4, &index)) || position.lVal < 1 ||
            static_cast<size_t>(position.lVal) > listed.size())
            throw ComError(E_INVALIDARG, "no item at that position");
        return listed[static_cast<size_t>(position.lVal) - 1];
    }
    for (const auto& entry : listed)
        if (QVR::GetAttributeValue(entry.copier, "ip") == ip)
            return entry;
    throw ComError(E_INVALIDARG, "no item of that address");
}

// Takes the item out of its collection, and the copier element too once nothing lists it any more.
// The address is read at the start because the event needs it after the element may have gone.
void CVarnoXBCopiers::RemoveListed(const Listed& listed) {
    const CComBSTR ip(std::string_view(QVR::GetAttributeValue(listed.copier, "ip")));
    const std::string id = QVR::GetAttributeValue(listed.item, "id");
    CComPtr<IXMLDOMNode> list, removed;
    throwIfFailed(listed.item->get_parentNode(&list));
    throwIfFailed(list->removeChild(listed.item, &removed));
    // The item itself is already out, so this finds only others of the same id, in any `copiers`
    // element. If two collections list one copier, the first removal leaves the element and its
    // pins, and the second drops both.
    if (Select(list, "//copiers/copieritem[@id=" + tessaly::xml::quoteXPathLiteral(id) + "]").empty()) {
        CComPtr<IXMLDOMNode> copierdata, gone;
        throwIfFailed(listed.copier->get_parentNode(&copierdata));
        throwIfFailed(copierdata->removeChild(listed.copier, &gone));
        // The element is out of the document but still held by the pair, so its attributes can be
        // read.
        ForgetCertificate(listed.copier);
    }
    Fire_OnRemoveCopier(ip);
}

CComPtr<IVarnoXBCopier> CVarnoXBCopiers::Driver(IXMLDOMNode* copier) {
    CComPtr<IVarnoCasperon> application;
    throwIfFailed(GetParent(&application));
    CComPtr<IVarnoXBCopier> driver;
    throwIfFailed(
        CreateCopierDriver(copier, application, IID_IVarnoXBCopier, reinterpret_cast<void**>(&driver)));
    return driver;
}

// The event is fired only when listing succeeded; an exception from ListValidatedCopier passes it
// by.
CComPtr<IVarnoXBCopier> CVarnoXBCopiers::AddValidated(const NewCopier& copier,
                                                      const ValidationRecord& record) {
    CComPtr<IVarnoCasperon> application;
    throwIfFailed(GetParent(&application));
    CComPtr<IVarnoXBCopier> driver = ListValidatedCopier(CollectionElement(), application, copier, record);
    Fire_OnNewCopier(CComBSTR(std::string_view(copier.address)));
    return driver;
}

HRESULT CVarnoXBCopiers::get_Item(VARIANT index, IVarnoXBCopier** copier) {
    return QVR::CatchHResult([&] {
        if (!copier)
            return E_POINTER;
        *copier = nullptr;
        *copier = Driver(FindListed(index).copier).Detach();
        return S_OK;
    });
}

HRESULT CVarnoXBCopiers::get__NewEnum(IUnknown** enumerator) {
    return QVR::CatchHResult([&] {
        if (!enumerator)
            return E_POINTER;
        *enumerator = nullptr;
        // The drivers are all made before the enumerator exists, so one that cannot be made fails
        // the whole call, and copiers added later do not appear in it.
        std::vector<CComVariant> drivers;
        for (const auto& listed : ListedCopiers())
            drivers.emplace_back(static_cast<IDispatch*>(Driver(listed.copier).p));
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
        *count = static_cast<LONG>(ListedCopiers().size());
        return S_OK;
    });
}

HRESULT CVarnoXBCopiers::get_Parent(IDispatch** parent) {
    if (!parent)
        return E_POINTER;
    const HRESULT hr = GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
    // S_FALSE counts as success to a caller testing with SUCCEEDED, so it is turned into an error.
    return hr == S_FALSE ? static_cast<HRESULT>(TLB_QVR_E_INVALIDOBJ) : hr;
}

HRESULT CVarnoXBCopiers::Remove(VARIANT copier) {
    return QVR::CatchHResult([&] {
        RemoveListed(FindListed(copier));
        return S_OK;
    });
}

HRESULT CVarnoXBCopiers::RemoveAll() {
    return QVR::CatchHResult([&] {
        // Walks a list taken before the first removal. If one removal fails the loop ends there,
        // and the copiers before it stay removed.
        for (const auto& listed : ListedCopiers())
            RemoveListed(listed);
        return S_OK;
    });
}
HRESULT CVarnoXBCopiers::AutoDetect(VARIANT_BOOL, LONG*) {
    return E_NOTIMPL;
}
} // namespace quellin
