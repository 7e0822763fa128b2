// Calls between processes over the session bus: the process's one connection, the objects it exports and
// the proxies of objects other processes export.
#pragma once

#include <string>

#include "com/remoting/objectref.h"

namespace tessaly::com::remoting {

// Only callers of this process's user are served; a caller of another user gets E_ACCESSDENIED.
// The unique name of this process's connection; empty when there is no session bus.
std::string busName();

// Exports riid of object for peer (a unique bus name): ref carries one strong count that peer's proxy
// takes over (this layer's CoMarshalInterface for a destination in another process). An object is
// exported in the context of the calling thread's single-threaded apartment, or else on a worker context; a
// proxy of an object of another apartment of this process goes as that object, served in its apartment.
HRESULT exportForPeer(IUnknown* object, REFIID riid, const std::string& peer, ObjectRef& ref);

// How a name this process publishes holds its object: Strong is a connection the object's
// IExternalConnection is told of; Weak keeps the object reachable without one, so the object can end its
// server when its last client leaves although the name is still published.
enum class Hold { Strong, Weak };

// A reference handed over in a stream (peer empty in exportForPeer): its strong count is held by this
// process until a process takes the reference, with a count of its own, or drops it.
HRESULT takeReference(const ObjectRef& ref, REFIID riid, void** ppv);
HRESULT dropReference(const ObjectRef& ref);

// Keeps object reachable under the well-known name (owned until revokePublished) at a fixed path.
HRESULT publishObject(IUnknown* object, REFIID riid, const std::string& name, Hold hold = Hold::Strong);
HRESULT revokePublished(const std::string& name);

// riid of the object published under name by another process (or by this one: then the object itself).
HRESULT connectToPublished(const std::string& name, REFIID riid, void** ppv);

// Ends every export of object: its proxies' later calls fail with RPC_E_DISCONNECTED in other processes,
// CO_E_OBJNOTCONNECTED in other apartments of this one.
HRESULT disconnectObject(IUnknown* object);

// CoLockObjectExternal: a lock is a strong count this process holds on the object's export (its
// IExternalConnection is told); the export ends with the last count, whatever lastUnlockReleases says.
HRESULT lockExternal(IUnknown* object, bool lock);

// How many strong counts other processes hold on object (0 when it is not exported).
unsigned long externalCount(IUnknown* object);

} // namespace tessaly::com::remoting
