// Local servers: class objects this process offers other processes under the well-known bus name of their
// class, and the activation that starts the executable serving a class through the session bus. The
// runtime reaches them through its remoting hooks.
#pragma once

#include "com/unknown.h"

namespace tessaly::com::remoting {

// A class object registered with CLSCTX_LOCAL_SERVER (MULTIPLEUSE: any number of clients). Unless
// suspended, its class's bus name is owned now; else when class objects are resumed. Without a session bus
// it serves this process only.
HRESULT offerClassObject(DWORD cookie, REFCLSID clsid, IUnknown* classObject, bool suspended);
// The class's bus name is given up.
void withdrawClassObject(DWORD cookie);
// The bus names stay owned (so the bus starts no second server meanwhile) but every activation request is
// refused with CO_E_SERVER_STOPPING.
void suspendClassObjects();
// Requests are answered again, and class objects registered suspended take their bus names.
HRESULT resumeClassObjects();

// riid of the class object of clsid in its local server, which the session bus starts (its service file
// runs "<executable> /Embedding") when it is not running; CO_E_SERVER_EXEC_FAILURE when it cannot be
// started, REGDB_E_CLASSNOTREG when no server of the class is known (or there is no session bus).
HRESULT activateLocalServer(REFCLSID clsid, REFIID riid, void** ppv);

} // namespace tessaly::com::remoting
