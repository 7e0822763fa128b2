// IDispatch over dispatch metadata: name lookup and Invoke for one interface, calling its vtable through the
// generated invokers.
#pragma once

#include "com/dispatch_metadata.h"

namespace tessaly::dispatch {

// GetIDsOfNames: names[0] is a member (case-insensitive), the others are parameters of that member and get
// their positions. Unknown names get DISPID_UNKNOWN and the answer DISP_E_UNKNOWNNAME.
HRESULT idsOfNames(const InterfaceInfo& info, LPOLESTR* names, UINT count, DISPID* ids);

// Invoke: binds positional (reverse order) and named arguments to the member's parameters, supplies defaults
// and VT_ERROR/DISP_E_PARAMNOTFOUND for omitted optional ones, coerces each value to its parameter's type,
// calls the member through self (a pointer to the interface), then writes [out] values and the result back. A
// failure of the member becomes DISP_E_EXCEPTION with its error info in excepInfo when the caller gave one.
HRESULT invoke(const InterfaceInfo& info, void* self, DISPID id, REFIID riid, LCID lcid, WORD flags,
               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

// An argument read as type vt into out (empty): a VARIANT parameter gets a copy of the argument (one level of
// VT_BYREF|VT_VARIANT removed), any other type the argument without VT_BYREF converted by VariantChangeType.
HRESULT coerceArgument(const VARIANT& arg, VARTYPE vt, VARIANT& out);

// The member a dispid and call flags select, or nullptr.
const MemberInfo* findMember(const InterfaceInfo& info, DISPID id, WORD flags);

} // namespace tessaly::dispatch
