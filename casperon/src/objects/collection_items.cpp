/*
 * Resolves an Item index in two stages: ReadItemIndex sorts the VARIANT into a position or a name,
 * and FindItem turns that into an element through the callbacks of the collection.
 * EnumerateObjects serves the enumeration, wrapping the elements in objects through a callback as
 * well.
 */
#include "objects/collection_items.h"

#include "XBSDKLib.h"
#include "com/bstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/enumvariantimpl.h"
#include "objects/member_failure.h"

namespace casperon {

ItemIndex ReadItemIndex(const VARIANT& index) {
    ItemIndex read;
    switch (index.vt) {
    case VT_I2:
        // The position is a long long, so even the largest VT_UI4, 4294967295, stays positive.
        read.position = index.iVal;
        break;
    case VT_I4:
        read.position = index.lVal;
        break;
    case VT_UI2:
        read.position = index.uiVal;
        break;
    case VT_UI4:
        read.position = index.ulVal;
        break;
    case VT_INT:
        read.position = index.intVal;
        break;
    case VT_BSTR:
        read.name = std::u16string(tessaly::com::view(index.bstrVal));
        read.text = tessaly::com::toUtf8(read.name);
        // Leaving position unset is what sends FindItem down the name branch.
        return read;
    default:
        throw MemberFailure(E_INVALIDARG);
    }
    read.text = std::to_string(*read.position);
    return read;
}

CComPtr<IXMLDOMNode> FindItem(const ItemIndex& index,
                              const std::function<std::vector<CComPtr<IXMLDOMNode>>()>& children,
                              const std::function<CComPtr<IXMLDOMNode>(const ItemIndex&)>& byName,
                              HRESULT returned) {
    if (index.position) {
        // Tested before children runs, so 0 or a negative index fails without listing the
        // elements.
        if (*index.position < 1)
            throw MemberFailure(TLB_QVR_E_INVALID_ITEM, index.text, returned);
        const auto items = children();
        // The size is cast to signed to match the position; with three items, 3 answers items[2]
        // and 4 throws.
        if (*index.position > static_cast<long long>(items.size()))
            throw MemberFailure(TLB_QVR_E_INVALID_ITEM, index.text, returned);
        return items[static_cast<std::size_t>(*index.position - 1)];
    }
    if (index.name.empty())
        throw MemberFailure(TLB_QVR_E_REQUIRED_ITEM, std::nullopt, returned);
    auto found = byName(index);
    if (!found)
        throw MemberFailure(TLB_QVR_E_NOTFOUND_ITEM, index.text, returned);
    return found;
}

CComPtr<IUnknown> EnumerateObjects(const std::vector<CComPtr<IXMLDOMNode>>& elements,
                                   const std::function<CComPtr<IDispatch>(IXMLDOMNode*)>& make,
                                   IUnknown* owner) {
    std::vector<CComVariant> items;
    items.reserve(elements.size());
    // All objects are made up front, so one that throws ends the whole enumeration. The
    // CComVariant takes its own reference before the temporary pointer from make releases its one.
    for (const auto& element : elements)
        items.emplace_back(make(element).p);
    CComPtr<IEnumVARIANT> made;
    tessaly::com::throwIfFailed(
        tessaly::com::makeEnumVariant(items.data(), items.data() + items.size(), owner, &made));
    return CComPtr<IUnknown>(made.p);
}

} // namespace casperon
