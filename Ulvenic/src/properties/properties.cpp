/*
 * Looks up the collection's element at the start of each count, item or enumerator call, reads its
 * child nodes and makes new property objects for them, so no node or object is kept between calls.
 * These operations run as a lambda inside Frame, where helpers signal failure by throwing. Frame
 * turns the exception into an HRESULT and puts the operation's summary behind the reports already
 * made. Raise starts such a chain of reports and RaiseAfter continues one. Property objects are
 * bound by an XPath built from the name attribute, not by the node found, so an item needs a name.
 */
#include "properties/properties.h"

#include <cstdint>
#include <string>
#include <vector>

#include "com/enumimpl.h"
#include "framework/com_guard.h"
#include "property/property.h"
#include "property_element/select_attribute_value.h"
#include "xml/xpath_literal.h"

namespace ulvenic {
namespace {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;
using PropertyEnum = CComEnum<IEnumVARIANT, &IID_IEnumVARIANT, VARIANT, _Copy<VARIANT>>;

// Reports a failure as the first report of an operation, and raises it.
template <class... Inserts>
[[noreturn]] void Raise(HRESULT hr, Inserts&&... inserts) {
    CVarnoXBProperties::ReportError(hr, std::forward<Inserts>(inserts)...);
    throw ComError(hr);
}

// Names whose absence is no error: a profile asks for them to learn whether it has them.
bool MayBeAbsent(std::u16string_view name) {
    return name == u"link" || name == u"HTTPSEnabled";
}

// Count, lookup by position and the enumerator all take their items from this list, so position n
// is the same child for each of them. A null list that comes with a success code is treated as an
// XML error.
CComPtr<IXMLDOMNodeList> ChildrenOf(IXMLDOMNode* element) {
    CComPtr<IXMLDOMNodeList> children;
    throwIfFailed(element->get_childNodes(&children));
    if (!children)
        throw ComError(TLB_QVR_E_XML_ERR);
    return children;
}

LONG LengthOf(IXMLDOMNodeList* children) {
    LONG length = 0;
    throwIfFailed(children->get_length(&length));
    return length;
}

// The first property element among the children whose name attribute is name.
CComPtr<IXMLDOMNode> FindByName(IXMLDOMNode* element, std::u16string_view name) {
    // The names are compared unit by unit, so case matters, and with duplicate names the first in
    // document order wins.
    CComPtr<IXMLDOMNode> child;
    throwIfFailed(element->get_firstChild(&child));
    while (child) {
        CComBSTR nodeName;
        CComBSTR text;
        throwIfFailed(child->get_nodeName(&nodeName));
        if (nodeName.view() == u"property" && SelectAttributeValue(child, u"name", &text, nullptr) &&
            text.view() == name)
            return child;
        // The sibling goes into a pointer of its own because child must stay held while it is
        // asked for the next node.
        CComPtr<IXMLDOMNode> next;
        throwIfFailed(child->get_nextSibling(&next));
        child = next;
    }
    return nullptr;
}

} // namespace

template <class Steps>
HRESULT CVarnoXBProperties::Frame(HRESULT summary, Steps steps) {
    // S_FALSE is a success code, so it passes through here without a summary report.
    const HRESULT hr = QVR::CatchHResult(steps);
    if (FAILED(hr))
        ReportErrorAfter({_GetRawUnknown(), IID_IVarnoXBProperties}, summary);
    return hr;
}

void CVarnoXBProperties::RaiseAfter(HRESULT hr) {
    ReportErrorAfter({_GetRawUnknown(), IID_IVarnoXBProperties}, hr);
    throw ComError(hr);
}

CComPtr<IXMLDOMNode> CVarnoXBProperties::CollectionElement() {
    CComPtr<IXMLDOMNode> element;
    // Success codes other than S_OK, and a null node, count as no element. The report names the
    // missing node, while the thrown code is the one the caller gets as its result.
    if (GetNodeOfPath(&element) != S_OK || !element) {
        ReportError(TLB_QVR_E_INVALID_PROPERTIES_XMLDOMNODE);
        throw ComError(TLB_QVR_E_INVALIDOBJ);
    }
    return element;
}

// Failures come back as a code and are not thrown, so that both callers can add their own report.
// For the path a/b and the name x the object is bound to a/b/property[@name = x], with x as a
// quoted literal. An empty path gets no slash, since a leading one would make the expression start
// at the document root.
HRESULT CVarnoXBProperties::MakeProperty(IXMLDOMNode* item, CComPtr<IVarnoXBProperty>& property) {
    const HRESULT hr = QVR::CatchHResult([&] {
        CComBSTR name;
        if (!SelectAttributeValue(item, u"name", &name, nullptr))
            return static_cast<HRESULT>(TLB_QVR_E_XML_ERR);
        const std::u16string path = std::u16string(m_bstrPath.view()) + (m_bstrPath.Length() ? u"/" : u"") +
                                    u"property[@name = " + tessaly::xml::quoteXPathLiteral(name.view()) +
                                    u"]";
        // This collection is handed over as the parent; the new object's OnConstruct fails unless
        // its parent answers to IVarnoXBProperties.
        const HRESULT created = QVR::CXBClassFactory<CVarnoXBProperty>::CreateXBObject(
            m_spDocument, CComBSTR(std::u16string_view(path)), _GetRawUnknown(), FALSE, IID_IVarnoXBProperty,
            reinterpret_cast<void**>(&property));
        if (FAILED(created))
            return created;
        // A success code without an object is turned into a failure, so callers need not test the
        // pointer.
        return property ? S_OK : static_cast<HRESULT>(TLB_QVR_E_OBJCREATION);
    });
    if (FAILED(hr))
        ReportError(TLB_QVR_E_FAIL_CREATE_PROPT_OBJ_XPATH);
    return hr;
}

// The count is set to 0 before the element is looked up, so a failure after that leaves 0 and not
// an old value.
HRESULT CVarnoXBProperties::get_Count(LONG* count) {
    return Frame(TLB_QVR_E_FAIL_PROPS_COUNT, [&] {
        if (!count)
            Raise(E_POINTER);
        *count = 0;
        *count = LengthOf(ChildrenOf(CollectionElement()));
        return S_OK;
    });
}

HRESULT CVarnoXBProperties::get_Item(VARIANT index, IVarnoXBProperty** property) {
    return Frame(TLB_QVR_E_FAIL_PROPS_ITEM, [&] {
        if (!property)
            Raise(E_POINTER);
        *property = nullptr;
        const CComPtr<IXMLDOMNode> element = CollectionElement();
        CComVariant key;
        // A late-bound client may pass the index by reference; resolving it first lets the type
        // test below see the real type.
        throwIfFailed(VariantCopyInd(&key, &index));
        CComVariant position;
        CComPtr<IXMLDOMNode> item;
        // Text is taken as a name even when it looks like a number, so "2" looks for a property of
        // that name. Other types that convert to a long are positions, for example a double 2.0,
        // and what does not convert is tried as a name.
        if (key.vt != VT_BSTR && SUCCEEDED(VariantChangeType(&position, &key, 0, VT_I4))) {
            const CComPtr<IXMLDOMNodeList> children = ChildrenOf(element);
            // Positions start at 1 while the node list starts at 0: with three children 1 to 3 are
            // accepted, and 3 reads list item 2.
            if (position.lVal < 1 || position.lVal > LengthOf(children))
                Raise(TLB_QVR_E_PROPS_ITEM_IDX_OUTRANGE, static_cast<std::int64_t>(position.lVal));
            throwIfFailed(children->get_item(position.lVal - 1, &item));
        } else {
            CComVariant name;
            if (FAILED(VariantChangeType(&name, &key, 0, VT_BSTR)))
                Raise(E_INVALIDARG);
            const std::u16string_view text = tessaly::com::view(name.bstrVal);
            item = FindByName(element, text);
            // S_FALSE with a null property tells the caller that the name is absent, and no error
            // is reported for it.
            if (!item && MayBeAbsent(text))
                return S_FALSE;
            if (!item)
                Raise(TLB_QVR_E_PROPS_FAIL_ITEM_BY_NAME, std::u16string(text));
        }
        CComPtr<IVarnoXBProperty> made;
        // When MakeProperty fails, three reports result: its own, this one, and the summary that
        // Frame adds.
        if (!item || FAILED(MakeProperty(item, made)))
            RaiseAfter(TLB_QVR_E_FAIL_CREATE_PROPS_OBJ_FROM_NODE);
        *property = made.Detach();
        return S_OK;
    });
}

// Every child gets its property object before the enumerator exists, so one child that cannot be
// made into an object fails the whole call and leaves the out pointer null.
HRESULT CVarnoXBProperties::get__NewEnum(IUnknown** enumerator) {
    return Frame(TLB_QVR_E_FAIL_PROPS_ENUMERATOR, [&] {
        if (!enumerator)
            Raise(E_POINTER);
        *enumerator = nullptr;
        const CComPtr<IXMLDOMNodeList> children = ChildrenOf(CollectionElement());
        const LONG count = LengthOf(children);
        std::vector<CComVariant> items;
        items.reserve(static_cast<std::size_t>(count));
        for (LONG i = 0; i < count; ++i) {
            CComPtr<IXMLDOMNode> child;
            throwIfFailed(children->get_item(i, &child));
            if (!child)
                throw ComError(TLB_QVR_E_XML_ERR);
            CComPtr<IVarnoXBProperty> made;
            if (FAILED(MakeProperty(child, made)))
                RaiseAfter(TLB_QVR_E_FAIL_CREATE_PROPS_OBJ_FROM_NODE);
            CComPtr<IDispatch> dispatch;
            throwIfFailed(made->QueryInterface(&dispatch));
            items.emplace_back(dispatch.p);
        }
        CComPtr<IEnumVARIANT> made;
        throwIfFailed(tessaly::com::makeEnumerator<PropertyEnum>(items.data(), items.data() + items.size(),
                                                                 _GetRawUnknown(), &made));
        *enumerator = made.Detach();
        return S_OK;
    });
}

HRESULT CVarnoXBProperties::get_Parent(IDispatch** parent) {
    return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
}

} // namespace ulvenic
