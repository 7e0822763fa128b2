// The identity of an object reached through a channel: QueryInterface answers one interface proxy per
// interface, made on first use, so that pointers of one object and interface compare equal.
#pragma once

#include <memory>

#include "com/remoting/marshaler.h"

namespace tessaly::com::remoting {

// riid of the object behind channel. The proxy owns the channel, which goes with its last reference.
HRESULT createProxy(std::unique_ptr<Channel> channel, REFIID riid, void** ppv);

// riid of a proxy that createProxy made, unless its last reference is already gone (then E_NOINTERFACE):
// a table of proxies may look one up while another thread releases it.
HRESULT queryLiveProxy(IUnknown* identity, REFIID riid, void** ppv);

} // namespace tessaly::com::remoting
