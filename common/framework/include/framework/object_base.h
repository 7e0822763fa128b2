// CXBObjectBase<T>: a COM object that is a view of one element of a document. It keeps the context node, the
// XPath of its element, its registration name and its parent, never a copy of the element's data, and finds
// the element anew whenever it needs it. The concrete class fills in the construct and release hooks.
#pragma once

#include <string_view>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "framework/application_object.h"
#include "framework/attributes.h"
#include "framework/change_announcement.h"
#include "framework/external_connection.h"

namespace QVR {

template <class T>
class CXBObjectBase : public XBExternalConnectionImpl<T> {
public:
    // Finds the element (E_INVALIDARG without one); a named object takes its name attribute as registration
    // name, an element without one leaves the name null.
    virtual HRESULT Bind() {
        CComPtr<IXMLDOMElement> element;
        if (GetNode(&element) != S_OK)
            return E_INVALIDARG;
        if (m_bNamed) {
            CComVariant name;
            if (element->getAttribute(CComBSTR(u"name"), &name) == S_OK && name.vt == VT_BSTR)
                m_bstrName = CComBSTR(static_cast<int>(SysStringLen(name.bstrVal)), name.bstrVal);
        }
        return S_OK;
    }
    // The class's own set-up, the last step of construction; its failure fails the creation.
    virtual HRESULT OnConstruct() { return S_OK; }
    // The class's own tear-down, the first step of the final release; it also runs for an object whose
    // construction failed.
    virtual void OnRelease() {}

    // S_OK with the element when the path selects an element of the document, S_FALSE (null) otherwise.
    HRESULT GetNode(IXMLDOMElement** element) const {
        if (!element)
            return E_POINTER;
        *element = nullptr;
        CComPtr<IXMLDOMNode> node;
        if (GetNodeOfPath(&node) != S_OK || !node)
            return S_FALSE;
        DOMNodeType type = NODE_INVALID;
        if (FAILED(node->get_nodeType(&type)) || type != NODE_ELEMENT)
            return S_FALSE;
        return SUCCEEDED(node->QueryInterface(element)) ? S_OK : S_FALSE;
    }
    // The node the path selects, of any type, and the context node itself for an empty path: S_OK with it,
    // or null when nothing matches.
    HRESULT GetNodeOfPath(IXMLDOMNode** node) const {
        if (!node)
            return E_POINTER;
        *node = nullptr;
        if (!m_spDocument)
            return S_OK;
        if (m_bstrPath.Length() == 0)
            return m_spDocument.CopyTo(node);
        return m_spDocument->selectSingleNode(m_bstrPath, node);
    }
    static void SetAttribute(IXMLDOMNode* node, std::string_view name, std::string_view value) {
        SetNodeAttribute(node, name, value);
    }

    // The application object, found from this object up its Parent chain.
    HRESULT GetParent(IVarnoCasperon** application) {
        if (!application)
            return E_POINTER;
        *application = nullptr;
        CComPtr<IDispatch> self;
        const HRESULT hr = Self()->_InternalQueryInterface(IID_IDispatch, reinterpret_cast<void**>(&self));
        return FAILED(hr) ? hr : FindApplicationObject(self, application);
    }
    // The parent given at creation; null and S_FALSE without one.
    HRESULT GetParentObject(REFIID riid, void** parent) const {
        if (!parent)
            return E_POINTER;
        *parent = nullptr;
        if (!m_spParent)
            return S_FALSE;
        return m_spParent->QueryInterface(riid, parent);
    }

    // Enters (TRUE) or revokes (FALSE) the registration name in the application object's registry, which
    // holds no reference on the object.
    HRESULT Register(BOOL enter) {
        CComPtr<IVarnoXBRegisterInternal> registry;
        HRESULT hr = GetRegistry(registry);
        if (FAILED(hr))
            return hr;
        if (!enter)
            return registry->RevokeXBObject(m_bstrName);
        CComPtr<IDispatch> self;
        hr = Self()->_InternalQueryInterface(IID_IDispatch, reinterpret_cast<void**>(&self));
        return FAILED(hr) ? hr : registry->RegisterXBObject(m_bstrName, self);
    }
    // The object registered under this object's name, if any.
    bool FindRegistered(IUnknown** found) {
        *found = nullptr;
        CComPtr<IVarnoXBRegisterInternal> registry;
        CComPtr<IDispatch> registered;
        if (FAILED(GetRegistry(registry)) || FAILED(registry->GetXBObject(m_bstrName, &registered)) ||
            !registered)
            return false;
        return SUCCEEDED(registered->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(found)));
    }
    // Removes the element from its parent element.
    HRESULT RemoveElement() {
        CComPtr<IXMLDOMElement> element;
        if (GetNode(&element) != S_OK)
            return S_FALSE;
        CComPtr<IXMLDOMNode> parent;
        HRESULT hr = element->get_parentNode(&parent);
        if (FAILED(hr) || !parent)
            return hr;
        CComPtr<IXMLDOMNode> removed;
        return parent->removeChild(element, &removed);
    }

    // Announces a change up the Parent chain (see AnnounceChange); false refuses or fails it.
    bool AnnounceChange(BSTR changeId, const VARIANT& value, BOOL after) {
        CComPtr<IXMLDOMElement> element;
        GetNode(&element);
        return QVR::AnnounceChange(element, m_spParent, changeId, value, after);
    }

protected:
    ~CXBObjectBase() = default;

    CComPtr<IXMLDOMNode> m_spDocument;
    CComBSTR m_bstrPath;
    CComBSTR m_bstrName;
    CComPtr<IUnknown> m_spParent;
    BOOL m_bNamed = TRUE;

private:
    T* Self() { return static_cast<T*>(this); }
    HRESULT GetRegistry(CComPtr<IVarnoXBRegisterInternal>& registry) {
        CComPtr<IVarnoCasperon> application;
        const HRESULT hr = GetParent(&application);
        if (FAILED(hr))
            return hr;
        return SUCCEEDED(application->QueryInterface(&registry)) ? S_OK : TLB_QVR_E_OBJCREATION;
    }
};

} // namespace QVR
