// Local servers: class objects an executable offers other processes under the well-known bus name of
// their class, and the activation that starts such an executable through the session bus.
#pragma once

#include "com/unknown.h"

namespace tessaly::com::remoting {

// CoRegisterClassObject, and with CLSCTX_LOCAL_SERVER in context the class object also answers activation
// requests of other processes (MULTIPLEUSE: any number of them).
HRESULT registerClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie);
// CoRevokeClassObject, and the class's bus name is given up.
HRESULT revokeClassObject(DWORD cookie);
// CoSuspendClassObjects: the bus names stay owned (so the bus starts no second server meanwhile) but every
// activation request is refused with CO_E_SERVER_STOPPING.
HRESULT suspendClassObjects();

// riid of the class object of clsid in its local server, which the session bus starts (its service file
// runs "<executable> /Embedding") when it is not running; CO_E_SERVER_EXEC_FAILURE when it cannot be
// started. Installed as the runtime's local activator when this library loads, so CoGetClassObject and
// CoCreateInstance with CLSCTX_LOCAL_SERVER reach it.
HRESULT activateLocalServer(REFCLSID clsid, REFIID riid, void** ppv);

} // namespace tessaly::com::remoting
