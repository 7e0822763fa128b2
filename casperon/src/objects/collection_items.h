// What the document collections share: the index of Item, the element it names, and the enumerator of
// _NewEnum.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "XmlDom.h"
#include "com/comptr.h"
#include "com/variant.h"

namespace casperon {

struct ItemIndex {
    std::optional<long long> position; // set for a numeric index
    std::u16string name;               // the text of a string index
    std::string text;                  // the decimal position or the name, as the insert of a report
};

// VT_I2, VT_I4, VT_UI2, VT_UI4 and VT_INT are positions, VT_BSTR names; any other type, by-reference ones
// included, throws MemberFailure(E_INVALIDARG).
ItemIndex ReadItemIndex(const VARIANT& index);

// The element the index names: the child at the position (from 1) of what children answers, or what byName
// finds for the name. TLB_QVR_E_INVALID_ITEM, TLB_QVR_E_REQUIRED_ITEM and TLB_QVR_E_NOTFOUND_ITEM are thrown
// as MemberFailure with the index's text as insert, answered as returned (0: their own code).
CComPtr<IXMLDOMNode> FindItem(const ItemIndex& index,
                              const std::function<std::vector<CComPtr<IXMLDOMNode>>()>& children,
                              const std::function<CComPtr<IXMLDOMNode>(const ItemIndex&)>& byName,
                              HRESULT returned = 0);

// An IEnumVARIANT over the objects that make answers for the elements, in their order.
CComPtr<IUnknown> EnumerateObjects(const std::vector<CComPtr<IXMLDOMNode>>& elements,
                                   const std::function<CComPtr<IDispatch>(IXMLDOMNode*)>& make,
                                   IUnknown* owner);

} // namespace casperon
