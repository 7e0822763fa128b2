// Objects of one apartment that proxies in other apartments of the process reach: one export per object
// and apartment, which holds the object until its last proxy (or reference on its way) lets go, its
// apartment ends or the object is disconnected.
#pragma once

#include <memory>
#include <mutex>

#include "com/apartment.h"
#include "com/comptr.h"

namespace tessaly::com::remoting {

class ApartmentExport {
public:
    // Holds a reference of identity, which lives in owner.
    ApartmentExport(std::shared_ptr<Apartment> owner, IUnknown* identity);
    // The object is released in its apartment.
    ~ApartmentExport();
    ApartmentExport(const ApartmentExport&) = delete;
    ApartmentExport& operator=(const ApartmentExport&) = delete;

    const std::shared_ptr<Apartment>& owner() const { return owner_; }
    // The object, or null with why its proxies' calls fail: RPC_E_DISCONNECTED once its apartment ended,
    // CO_E_OBJNOTCONNECTED once it was disconnected.
    CComPtr<IUnknown> object(HRESULT& why) const;
    // The object as a message filter is shown it (not to be released), while alive() answers true.
    IUnknown* identity() const { return key_; }
    bool alive() const;

private:
    friend struct ExportTable;
    // Hands over the object; later calls fail with why.
    IUnknown* take(HRESULT why);

    const std::shared_ptr<Apartment> owner_;
    IUnknown* const key_;
    mutable std::mutex m_;
    IUnknown* object_;
    HRESULT gone_ = S_OK;
};

// The export of identity (an IUnknown of an object of owner), made when it has none. Called in owner.
std::shared_ptr<ApartmentExport> exportInApartment(const std::shared_ptr<Apartment>& owner,
                                                   IUnknown* identity);

// Ends every export of identity in the process (CoDisconnectObject), releasing the objects on the calling
// thread.
void disconnectInApartments(IUnknown* identity);

} // namespace tessaly::com::remoting
