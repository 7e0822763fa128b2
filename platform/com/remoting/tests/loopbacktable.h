// An object table that keeps exported objects in memory and hands them back on import: lets the
// encoding of interface pointers be checked without a bus.
#pragma once

#include <map>
#include <string>

#include "com/comptr.h"
#include "com/remoting/objectref.h"

namespace tessaly::com::remoting::loopback {

class LoopbackTable final : public ObjectTable {
public:
    HRESULT exportObject(IUnknown* object, REFIID riid, ObjectRef& ref) override {
        CComPtr<IUnknown> identity;
        object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        ref = ObjectRef{":1.0", "/object/" + std::to_string(objects_.size() + 1), riid};
        objects_.emplace(ref.path, identity);
        return S_OK;
    }
    HRESULT importObject(const ObjectRef& ref, REFIID riid, void** ppv) override {
        const auto found = objects_.find(ref.path);
        if (found == objects_.end())
            return RPC_E_DISCONNECTED;
        return found->second->QueryInterface(riid, ppv);
    }

private:
    std::map<std::string, CComPtr<IUnknown>> objects_;
};

} // namespace tessaly::com::remoting::loopback
