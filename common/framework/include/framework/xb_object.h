// CComXBObject<T>: the concrete COM object of a document object class T, with its own construction (bind,
// stamp, construct hook) and final release (release hook; a named object removes its element when that has
// no child node left, and revokes its name).
#pragma once

#include "com/comobject.h"
#include "framework/build_date.h"
#include "framework/object_base.h"

namespace QVR {

template <class T>
class CComXBObject : public CComObject<T> {
public:
    CComXBObject(IUnknown* parent, IUnknown* node, BSTR path, BOOL named) {
        this->m_spParent = parent;
        if (node)
            node->QueryInterface(&this->m_spDocument);
        this->m_bstrPath = CComBSTR(static_cast<int>(SysStringLen(path)), path);
        this->m_bNamed = named;
    }
    ~CComXBObject() override {
        this->m_dwRef = comObjectDestroyingCount;
        FinalRelease();
    }

    virtual HRESULT FinalConstruct() {
        const HRESULT hr = this->Bind();
        if (FAILED(hr))
            return hr;
        CComPtr<IXMLDOMNode> node;
        if (this->GetNodeOfPath(&node) == S_OK && node)
            CXBObjectBase<T>::SetAttribute(node, "compile_stamp", BuildDate());
        return this->OnConstruct();
    }
    // Runs once, from the destructor: nothing of it may escape.
    virtual void FinalRelease() noexcept {
        try {
            this->OnRelease();
        } catch (...) {
        }
        if (!this->m_bNamed)
            return;
        CComPtr<IXMLDOMElement> element;
        CComPtr<IXMLDOMNodeList> children;
        LONG count = -1;
        if (this->GetNode(&element) == S_OK && SUCCEEDED(element->get_childNodes(&children)) && children &&
            SUCCEEDED(children->get_length(&count)) && count == 0)
            this->RemoveElement();
        this->Register(FALSE);
    }

    // Destroys an object that was never handed out: its element and the registry stay as they are.
    void Discard() {
        this->m_bNamed = FALSE;
        this->Release();
    }
};

} // namespace QVR
