/*
 * Keeps SNMP community strings as child elements of one list element in the application document,
 * where the element name gives the type and the text gives the value. No copy is held in memory:
 * Add, Remove and Get each read the list afresh from the document, so they follow a document that
 * was loaded or replaced in between. The helpers throw on a failed DOM call, and Guarded turns
 * that into an HRESULT at the public methods.
 */
#include "community/community_strings.h"

#include <array>
#include <new>
#include <vector>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/safearray.h"

namespace casperon {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// The position is the public type number: 0 is get, 1 is set and 2 is trap. Reordering the entries
// would change what callers' numbers mean.
constexpr std::array<std::u16string_view, 3> kTypeNames{u"get", u"set", u"trap"};
constexpr std::u16string_view kListElement = u"snmpCommunityStrings";

std::optional<std::u16string_view> TypeName(const VARIANT& type) {
    CComVariant number;
    if (FAILED(VariantChangeType(&number, &type, 0, VT_I4)))
        return std::nullopt;
    return CommunityNameFromType(number.lVal);
}

// Gives null when the document has no list yet; finding nothing is not a failure and does not
// throw.
CComPtr<IXMLDOMNode> List(IXMLDOMElement* root) {
    CComPtr<IXMLDOMNode> list;
    throwIfFailed(root->selectSingleNode(CComBSTR(kListElement), &list));
    return list;
}

// Collects the elements into a vector first, so callers can remove nodes while looping without
// losing the sibling chain. Comments and whitespace text are left out, and a null list gives an
// empty vector.
std::vector<CComPtr<IXMLDOMNode>> Children(IXMLDOMNode* list) {
    std::vector<CComPtr<IXMLDOMNode>> children;
    if (!list)
        return children;
    CComPtr<IXMLDOMNode> child;
    throwIfFailed(list->get_firstChild(&child));
    while (child) {
        DOMNodeType nodeType = NODE_INVALID;
        if (SUCCEEDED(child->get_nodeType(&nodeType)) && nodeType == NODE_ELEMENT)
            children.push_back(child);
        CComPtr<IXMLDOMNode> next;
        throwIfFailed(child->get_nextSibling(&next));
        child = next;
    }
    return children;
}

CComBSTR NameOf(IXMLDOMNode* node) {
    CComBSTR name;
    throwIfFailed(node->get_nodeName(&name));
    return name;
}

CComBSTR TextOf(IXMLDOMNode* node) {
    CComBSTR text;
    throwIfFailed(node->get_text(&text));
    return text;
}

template <class Body>
HRESULT Guarded(Body body) {
    // Only ComError and std::bad_alloc are translated; another exception type would pass through.
    try {
        return body();
    } catch (const ComError& error) {
        return error.hr();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace

LONG CommunityTypeFromName(std::u16string_view name) {
    for (std::size_t type = 0; type < kTypeNames.size(); ++type)
        if (kTypeNames[type] == name)
            return static_cast<LONG>(type);
    return -1;
}

std::optional<std::u16string_view> CommunityNameFromType(LONG type) {
    // With three names, 0 to 2 are valid; -1 and 3 give no name, which Add and Remove answer with
    // E_INVALIDARG.
    if (type < 0 || type >= static_cast<LONG>(kTypeNames.size()))
        return std::nullopt;
    return kTypeNames[static_cast<std::size_t>(type)];
}

HRESULT CommunityStrings::Add(BSTR value, const VARIANT& type) {
    const auto name = TypeName(type);
    if (!name || !value || SysStringLen(value) == 0)
        return E_INVALIDARG;
    return Guarded([&] {
        auto list = List(document_.root());
        // Both type and exact text must match to count as a duplicate, which changes nothing and
        // answers S_FALSE. The same text may stand under get and under set.
        for (const auto& child : Children(list))
            if (NameOf(child).view() == *name && TextOf(child).view() == tessaly::com::view(value))
                return S_FALSE;
        IXMLDOMDocument* document = document_.document();
        if (!list) {
            CComPtr<IXMLDOMElement> created;
            throwIfFailed(document->createElement(CComBSTR(kListElement), &created));
            // The list element is made only when the first string is added; appendChild returns
            // the inserted node in list, so the code below works the same for a new list and an
            // old one.
            throwIfFailed(document_.root()->appendChild(created, &list));
        }
        CComPtr<IXMLDOMElement> element;
        throwIfFailed(document->createElement(CComBSTR(*name), &element));
        CComPtr<IXMLDOMNode> appended;
        throwIfFailed(list->appendChild(element, &appended));
        throwIfFailed(appended->put_text(value));
        return S_OK;
    });
}

HRESULT CommunityStrings::Remove(const VARIANT& value, const VARIANT& type) {
    const auto name = TypeName(type);
    if (!name || (value.vt != VT_EMPTY && value.vt != VT_BSTR))
        return E_INVALIDARG;
    return Guarded([&] {
        const auto list = List(document_.root());
        bool removed = false;
        for (const auto& child : Children(list)) {
            // An empty value removes every string of the type, while a string value removes only
            // those with the same text. A missing list has no children, so removeChild is never
            // reached with a null list.
            if (NameOf(child).view() != *name ||
                (value.vt == VT_BSTR && TextOf(child).view() != tessaly::com::view(value.bstrVal)))
                continue;
            CComPtr<IXMLDOMNode> gone;
            throwIfFailed(list->removeChild(child, &gone));
            removed = true;
        }
        return removed ? S_OK : E_INVALIDARG;
    });
}

HRESULT CommunityStrings::Get(VARIANT* strings, VARIANT* types) const {
    if (!strings || !types)
        return E_INVALIDARG;
    // Set before any reading, so the S_FALSE answer for a missing list leaves both outputs empty.
    // Earlier contents are not freed. A list that exists without children gives two empty arrays
    // and S_OK instead.
    VariantInit(strings);
    VariantInit(types);
    return Guarded([&] {
        const auto list = List(document_.root());
        if (!list)
            return S_FALSE;
        const auto children = Children(list);
        const auto count = static_cast<ULONG>(children.size());
        SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, count);
        SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, count);
        if (!texts || !numbers) {
            SafeArrayDestroy(texts);
            SafeArrayDestroy(numbers);
            return E_OUTOFMEMORY;
        }
        for (LONG index = 0; index < static_cast<LONG>(count); ++index) {
            const auto& child = children[static_cast<std::size_t>(index)];
            // An element with an unknown name is still returned, with type -1, so both arrays keep
            // the same length and matching positions.
            LONG number = CommunityTypeFromName(NameOf(child).view());
            // The array stores its own copy of the string, so the temporary from TextOf may go at
            // the end of the statement.
            HRESULT hr = SafeArrayPutElement(texts, &index, TextOf(child).m_str);
            if (SUCCEEDED(hr))
                hr = SafeArrayPutElement(numbers, &index, &number);
            if (FAILED(hr)) {
                SafeArrayDestroy(texts);
                SafeArrayDestroy(numbers);
                return hr;
            }
        }
        // The outputs take the arrays only after the loop has filled them, so callers do not
        // receive a partly filled pair.
        strings->vt = VT_ARRAY | VT_BSTR;
        strings->parray = texts;
        types->vt = VT_ARRAY | VT_I4;
        types->parray = numbers;
        return S_OK;
    });
}

} // namespace casperon
