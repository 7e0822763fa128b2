// IDispatch across processes: the calls the proxy of every dual interface makes for its IDispatch slots,
// and (registered by this library) the proxy and stub of IDispatch itself. Arguments passed by reference
// do not travel; a call with one fails with DISP_E_BADVARTYPE.
#pragma once

#include "com/dispatch.h"
#include "com/remoting/marshaler.h"

namespace tessaly::com::remoting {

HRESULT dispatchGetTypeInfoCount(Channel& channel, REFIID iid, UINT* count);
// Type information stays in its own process: E_NOTIMPL.
HRESULT dispatchGetTypeInfo(UINT index, LCID lcid, ITypeInfo** info);
HRESULT dispatchGetIDsOfNames(Channel& channel, REFIID iid, REFIID riid, LPOLESTR* names, UINT count,
                              LCID lcid, DISPID* ids);
HRESULT dispatchInvoke(Channel& channel, REFIID iid, DISPID id, REFIID riid, LCID lcid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

// An event interface (a dispinterface) crosses as IDispatch: its proxy hands out IDispatch and its calls
// reach the object's IDispatch.
InterfaceMarshaler eventInterfaceMarshaler(REFIID diid);

} // namespace tessaly::com::remoting
