// The table of named document objects of the application object. It holds no reference on its objects:
// whoever enters an object revokes it before the object goes.
#pragma once

#include <map>
#include <vector>

#include "com/combstr.h"
#include "com/dispatch.h"
#include "com/variant.h"

namespace casperon {

class ObjectRegistry {
public:
    // The object of that name with a reference for the caller; TLB_QVR_E_NOTEXIST when there is none.
    HRESULT GetXBObject(BSTR name, IDispatch** object) const;
    // TLB_QVR_E_ALREADYEXISTS when the name is taken; the first object stays.
    HRESULT RegisterXBObject(BSTR name, IDispatch* object);
    HRESULT RevokeXBObject(BSTR name);
    // S_OK when registered, S_FALSE when not; a null name is E_INVALIDARG, an empty one a valid name.
    HRESULT IsXBObjectRegistered(BSTR name) const;
    // The names in table order as a SAFEARRAY of BSTR with lower bound 1; S_FALSE and VT_EMPTY for none.
    HRESULT EnumerateXBObject(VARIANT* names) const;
    // The names in table order.
    std::vector<CComBSTR> Names() const;

private:
    // Names in the user's locale order, case distinguished.
    struct NameOrder {
        bool operator()(const CComBSTR& a, const CComBSTR& b) const;
    };
    std::map<CComBSTR, IDispatch*, NameOrder> objects_;
};

} // namespace casperon
