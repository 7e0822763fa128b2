// Calls between apartments of the process through the generated proxies and stubs, without the bus. An
// interface pointer leaving its apartment becomes a crossing: the export of its object, or the object itself
// when every apartment may use it as it is (it aggregates the free-threaded marshaler, or is a proxy of
// another process's object). In another apartment a crossing is the one proxy of that apartment for the
// object, whose calls run in the object's apartment; in the object's own apartment it is the object again.
#pragma once

#include <memory>

#include "apartmentexports.h"

namespace tessaly::com::remoting {

// riid of object, an object of the calling thread's apartment, on its way out of it: E_NOINTERFACE, with
// the IID in the error info, when riid has no proxy and stub.
HRESULT leaveApartment(IUnknown* object, REFIID riid, std::shared_ptr<void>& crossing);
// riid of what crossing stands for, in the calling thread's apartment.
HRESULT enterApartment(const std::shared_ptr<void>& crossing, REFIID riid, void** ppv);

// The export a proxy of this process's other apartments reaches; null for any other object.
std::shared_ptr<ApartmentExport> exportBehindProxy(IUnknown* identity);

} // namespace tessaly::com::remoting
