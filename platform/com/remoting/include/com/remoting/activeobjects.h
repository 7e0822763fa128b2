// The running object table: objects registered as the active object of their class, found by other
// processes (and this one) through a well-known bus name derived from the CLSID.
#pragma once

#include <string>

#include "com/unknown.h"

enum ACTIVEOBJECT_FLAGS : DWORD { ACTIVEOBJECT_STRONG = 0, ACTIVEOBJECT_WEAK = 1 };

// The registration holds the object until it is revoked. ACTIVEOBJECT_STRONG is a connection the object's
// IExternalConnection is told of; ACTIVEOBJECT_WEAK is none, so a server whose last client leaves can end
// while its object is registered. A class already active in another process is refused with CO_E_OBJNOTREG
// (its bus name is taken).
HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie);
HRESULT RevokeActiveObject(DWORD cookie, void* reserved);
// MK_E_UNAVAILABLE when no object of the class is active.
HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** object);

namespace tessaly::com::remoting {

// The well-known bus name of the active object of clsid.
std::string activeObjectName(REFCLSID clsid);

} // namespace tessaly::com::remoting
