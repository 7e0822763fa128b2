// IVarnoXBNotifyImpl<T>: the load and save notifications of a document object, answered by two hooks; the
// class implements the before- and after-change notifications it cares about.
#pragma once

#include "XBSDKInternal.h"

namespace QVR {

template <class T>
class IVarnoXBNotifyImpl : public IVarnoXBNotify {
public:
    HRESULT OnLoadNotify(BOOL* skipChildren) override {
        if (!skipChildren)
            return E_INVALIDARG;
        *skipChildren = OnLoadHook();
        return S_OK;
    }
    HRESULT OnSaveNotify(BOOL* skipChildren) override {
        if (!skipChildren)
            return E_INVALIDARG;
        *skipChildren = OnSaveHook();
        return S_OK;
    }
    // TRUE keeps the walk out of the element's children.
    virtual BOOL OnLoadHook() { return FALSE; }
    virtual BOOL OnSaveHook() { return FALSE; }

protected:
    ~IVarnoXBNotifyImpl() = default;
};

} // namespace QVR
