/*
 * Keeps the sinks of an event as registration elements in an XML tree, while the interface
 * pointers themselves sit in the COM Global Interface Table. Each element's text holds the table
 * cookie, so a lookup goes from node to cookie to pointer. RecordEvents binds the array to one
 * event element and sets the objref that Add writes, Remove compares and FindByObjRef selects by.
 * Add therefore needs that binding first, and FindByObjRef ends it.
 */
#include "framework/xml_unk_array.h"

#include <atomic>
#include <charconv>
#include <string>

#include "../xml/com_check.h"
#include "com/combstr.h"
#include "com/comgitptr.h"
#include "com/comvariant.h"
#include "com/guidtext.h"
#include "framework/attributes.h"
#include "xml/xpath_literal.h"

namespace QVR {
namespace {

using detail::check;
using detail::require;

CComPtr<IXMLDOMNode> selectSingle(IXMLDOMNode* context, const std::string& expression) {
    CComPtr<IXMLDOMNode> found;
    check(context->selectSingleNode(CComBSTR(expression), &found));
    return found;
}

// A new element of the node's document, not yet in the tree.
CComPtr<IXMLDOMNode> createElement(IXMLDOMNode* beside, const char16_t* name) {
    CComPtr<IXMLDOMDocument> document;
    check(beside->get_ownerDocument(&document));
    VARIANT type;
    type.vt = VT_I4;
    type.lVal = NODE_ELEMENT;
    CComPtr<IXMLDOMNode> element;
    check(require(document.p)->createNode(type, CComBSTR(name), CComBSTR(u""), &element));
    require(element.p);
    return element;
}

void appendChild(IXMLDOMNode* parent, IXMLDOMNode* child) {
    CComPtr<IXMLDOMNode> appended;
    check(parent->appendChild(child, &appended));
}

void removeChild(IXMLDOMNode* parent, IXMLDOMNode* child) {
    CComPtr<IXMLDOMNode> removed;
    check(parent->removeChild(child, &removed));
}

bool hasChildren(IXMLDOMNode* node) {
    VARIANT_BOOL has = VARIANT_FALSE;
    check(node->hasChildNodes(&has));
    return has != VARIANT_FALSE;
}

// The cookie written in a registration's text; 0 for any other text.
DWORD cookieOf(IXMLDOMNode* registration) {
    CComBSTR text;
    check(registration->get_text(&text));
    const std::string digits = text.utf8();
    DWORD cookie = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), cookie);
    // The number must fill the whole text and fit a DWORD: "17" gives 17, while "17x", " 17", "-1"
    // and empty text give 0.
    return error == std::errc() && end == digits.data() + digits.size() ? cookie : 0;
}

// Looks the cookie up without taking it over; the result is null for cookie 0 or when the table
// has no pointer to give.
CComPtr<IUnknown> fromTable(DWORD cookie) noexcept {
    CComPtr<IUnknown> sink;
    if (cookie == 0)
        return sink;
    CComGITPtr<IUnknown> entry(cookie);
    if (FAILED(entry.CopyTo(&sink)))
        sink.Release();
    // The entry only borrows the cookie. Without Detach its destructor would revoke a registration
    // that is still in use.
    entry.Detach();
    return sink;
}

void revoke(DWORD cookie) noexcept {
    // Zero is what cookieOf gives for unreadable text, so there is no table entry to drop.
    if (cookie != 0)
        CComGITPtr<IUnknown>(cookie).Revoke();
}

// Reads on from the list's current position until nextNode gives null, so the list must not have
// been stepped through before.
std::vector<CComPtr<IXMLDOMNode>> selectAll(IXMLDOMNodeList* list) {
    std::vector<CComPtr<IXMLDOMNode>> nodes;
    for (;;) {
        CComPtr<IXMLDOMNode> node;
        check(list->nextNode(&node));
        if (!node)
            return nodes;
        nodes.push_back(std::move(node));
    }
}

} // namespace

CComXmlUnkArray::iterator::iterator(CComPtr<IXMLDOMNode> child, std::size_t position)
    : m_child(std::move(child)), m_position(position) {}

// Gives {0, nullptr} when there is no child, its type is not GIT, its text is no cookie or the
// table has no sink for it. The iterator does not skip such children, so callers must test the
// pointer.
CComXmlUnkArray::value_type CComXmlUnkArray::iterator::operator*() const {
    if (!m_child || GetAttributeValue(m_child, "type") != "GIT")
        return {0, nullptr};
    const DWORD cookie = cookieOf(m_child);
    CComPtr<IUnknown> sink = fromTable(cookie);
    return sink ? value_type{cookie, std::move(sink)} : value_type{0, nullptr};
}

// Steps to the next sibling whatever its kind, so m_position counts child nodes rather than live
// sinks.
CComXmlUnkArray::iterator& CComXmlUnkArray::iterator::operator++() {
    CComPtr<IXMLDOMNode> next;
    check(require(m_child.p)->get_nextSibling(&next));
    m_child = std::move(next);
    ++m_position;
    return *this;
}

// The first call gives 1, and the atomic increment keeps concurrent callers from getting the same
// number.
LONG CComXmlUnkArray::NextObjRef() noexcept {
    static std::atomic<LONG> last{0};
    return ++last;
}

// Finds or creates element/events/event for the interface and binds the array to that event. An
// existing event with the same iid text is reused, so arrays with different objrefs can share it.
void CComXmlUnkArray::RecordEvents(IXMLDOMNode* element, REFIID iid, LONG objref) {
    require(element);
    m_objref = objref;
    CComPtr<IXMLDOMNode> events = selectSingle(element, "events");
    if (!events) {
        events = createElement(element, u"events");
        SetNodeAttribute(events, "removeonsave", "true");
        appendChild(element, events);
    }
    const std::string iidText = tessaly::com::formatGuid(iid);
    CComPtr<IXMLDOMNode> event =
        selectSingle(events, "event[@iid=" + tessaly::xml::quoteXPathLiteral(iidText) + "]");
    if (!event) {
        event = createElement(events, u"event");
        SetNodeAttribute(event, "iid", iidText);
        appendChild(events, event);
    }
    m_spNode = event;
}

// Puts the sink in the table first, because the element's text needs the cookie. Until the last
// line held owns that cookie, so an exception from any XML step revokes it again.
DWORD CComXmlUnkArray::Add(IUnknown* sink) {
    if (!m_spNode)
        throw tessaly::com::ComError(E_POINTER, "sink registry not bound");
    CComGITPtr<IUnknown> held;
    tessaly::com::throwIfFailed(held.Attach(sink));
    CComPtr<IXMLDOMNode> registration = createElement(m_spNode, u"registration");
    SetNodeAttribute(registration, "type", "GIT");
    SetNodeAttribute(registration, "objref", std::to_string(m_objref));
    check(registration->put_text(CComBSTR(std::to_string(held.GetCookie()))));
    appendChild(m_spNode, registration);
    // From here the registration element stands for the cookie, and Remove or FindByObjRef has to
    // revoke it.
    return held.Detach();
}

CComPtr<IXMLDOMNode> CComXmlUnkArray::FindRegistration(DWORD cookie) const {
    if (!m_spNode)
        return nullptr;
    return selectSingle(m_spNode, "registration[@type='GIT'][text()=" + std::to_string(cookie) + "]");
}

// Returns false, changing nothing, when this event has no such registration or when it carries
// another objref: an array with objref 4 cannot remove one marked 3.
bool CComXmlUnkArray::Remove(DWORD cookie) {
    const CComPtr<IXMLDOMNode> registration = FindRegistration(cookie);
    if (!registration)
        return false;
    CComQIPtr<IXMLDOMElement> element(registration);
    CComVariant objref;
    // The comparison is made only when the attribute is present as a string; a registration
    // without it can be removed through any array bound to this event.
    if (require(element.p)->getAttribute(CComBSTR(u"objref"), &objref) == S_OK && objref.vt == VT_BSTR &&
        tessaly::com::toUtf8(tessaly::com::view(objref.bstrVal)) != std::to_string(m_objref))
        return false;
    // The element goes first: if that throws, the sink stays in the table and the tree still
    // matches it.
    removeChild(m_spNode, registration);
    revoke(cookie);
    return true;
}

// Asks the table only for cookies registered under this event. Failures turn into null, since an
// exception may not leave a noexcept function.
CComPtr<IUnknown> CComXmlUnkArray::GetUnknown(DWORD cookie) const noexcept {
    try {
        return FindRegistration(cookie) ? fromTable(cookie) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Counts registrations of every type, so the number can be larger than the size of GetCookies,
// which leaves out other types and unreadable cookies.
LONG CComXmlUnkArray::GetRegistrations() const {
    if (!m_spNode)
        return 0;
    CComPtr<IXMLDOMNodeList> registrations;
    check(m_spNode->selectNodes(CComBSTR(u"registration"), &registrations));
    LONG count = 0;
    check(require(registrations.p)->get_length(&count));
    return count;
}

std::vector<DWORD> CComXmlUnkArray::GetCookies() const {
    std::vector<DWORD> cookies;
    if (!m_spNode)
        return cookies;
    CComPtr<IXMLDOMNodeList> registrations;
    check(m_spNode->selectNodes(CComBSTR(u"registration[@type='GIT']"), &registrations));
    for (const auto& registration : selectAll(require(registrations.p)))
        if (const DWORD cookie = cookieOf(registration))
            cookies.push_back(cookie);
    return cookies;
}

// Withdraws all registrations carrying m_objref, revokes their cookies and then removes the event
// and events elements if they are left empty.
void CComXmlUnkArray::FindByObjRef() {
    CComPtr<IXMLDOMNode> event;
    // Moves the reference out of m_spNode, so the array is unbound from here on even if a later
    // step throws.
    event.Attach(m_spNode.Detach());
    if (!event)
        return;
    CComPtr<IXMLDOMNodeList> own;
    const std::string expression =
        "registration[@objref=" + tessaly::xml::quoteXPathLiteral(std::to_string(m_objref)) + "]";
    check(event->selectNodes(CComBSTR(expression), &own));
    // The cookies exist only in the elements' text, so they are collected before removeAll takes
    // the elements out of the tree.
    std::vector<DWORD> cookies;
    for (const auto& registration : selectAll(require(own.p)))
        cookies.push_back(cookieOf(registration));
    CComPtr<IXMLDOMSelection> selection;
    check(own->QueryInterface(&selection));
    check(selection->removeAll());
    for (const DWORD cookie : cookies)
        revoke(cookie);
    // Registrations of other objrefs still need this event element.
    if (hasChildren(event))
        return;
    CComPtr<IXMLDOMNode> events;
    check(event->get_parentNode(&events));
    if (!events)
        return;
    removeChild(events, event);
    CComPtr<IXMLDOMNode> element;
    check(events->get_parentNode(&element));
    // The events element stays while it holds an event for another interface.
    if (element && !hasChildren(events))
        removeChild(element, events);
}

// An unbound array gives an iterator without a child at position 0.
CComXmlUnkArray::iterator CComXmlUnkArray::begin() const {
    CComPtr<IXMLDOMNode> first;
    if (m_spNode)
        check(m_spNode->get_firstChild(&first));
    return {std::move(first), 0};
}

} // namespace QVR
