// CComXmlUnkArray: the sinks of one connection interface of a document object, recorded under the object's
// element and held in the global interface table, so that every object bound to that element sees them and
// any apartment of the process can call them:
//
//   <events removeonsave="true"><event iid="{IID}"><registration type="GIT" objref="7">12</registration>
//
// objref tells which object made a registration; cookie (the element's text) is the sink's GIT cookie.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "XmlDom.h"
#include "com/comptr.h"

namespace QVR {

class CComXmlUnkArray {
public:
    // A child of the event element: (cookie, sink), or (0, null) for a child that is no GIT registration or
    // whose sink the table no longer gives.
    using value_type = std::pair<DWORD, CComPtr<IUnknown>>;

    // Forward over the children of the event element. Iterators of one array are equal at the same child
    // (counted from the first), or when both are past the last.
    class iterator {
    public:
        iterator() = default;
        iterator(CComPtr<IXMLDOMNode> child, std::size_t position);
        value_type operator*() const;
        iterator& operator++();
        friend bool operator==(const iterator& a, const iterator& b) noexcept {
            return (!a.m_child && !b.m_child) || (a.m_child && b.m_child && a.m_position == b.m_position);
        }

    private:
        CComPtr<IXMLDOMNode> m_child;
        std::size_t m_position = 0;
    };

    CComXmlUnkArray() = default;
    CComXmlUnkArray(const CComXmlUnkArray&) = delete;
    CComXmlUnkArray& operator=(const CComXmlUnkArray&) = delete;

    // A value no other array of the process has had: the identity of an owning object in its registrations.
    static LONG NextObjRef() noexcept;

    // Binds the array to the event element of iid under element, making events and event where missing.
    void RecordEvents(IXMLDOMNode* element, REFIID iid, LONG objref);
    // Registers a sink: its cookie, never 0. The element is written once the table holds the sink, so a
    // failure (thrown) leaves neither.
    DWORD Add(IUnknown* sink);
    // False for a cookie not registered here, or registered through another object.
    bool Remove(DWORD cookie);
    // The sink of a registered cookie as the calling apartment may use it, or null.
    CComPtr<IUnknown> GetUnknown(DWORD cookie) const noexcept;
    // The number of registration children (0 while unbound).
    LONG GetRegistrations() const;
    // The cookies of the GIT registrations, in document order.
    std::vector<DWORD> GetCookies() const;
    // Drops every registration made through this array; removes event, then events, when left empty; unbinds.
    void FindByObjRef();

    LONG GetObjRef() const noexcept { return m_objref; }
    iterator begin() const;
    iterator end() const { return {}; }

private:
    CComPtr<IXMLDOMNode> FindRegistration(DWORD cookie) const;

    CComPtr<IXMLDOMNode> m_spNode;
    LONG m_objref = 0;
};

} // namespace QVR
