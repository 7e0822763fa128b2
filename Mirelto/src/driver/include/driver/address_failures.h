// How a failed change of a copier's address is reported and answered: the code the report names and the
// code the caller gets, for a change by address (put ip) and by DNS name (put DNSName).
#pragma once

#include "com/hresult.h"

namespace QVR {

struct AddressFailure {
    HRESULT reported;
    HRESULT returned;
};

// The address codes as they are; E_INVALIDARG as a blank address; anything else as an unexpected
// validation error, answered E_FAIL.
AddressFailure MapAddressFailure(HRESULT hr);
// The same for a DNS name, with E_INVALIDARG as an invalid DNS name and no network as unexpected.
AddressFailure MapDnsNameFailure(HRESULT hr);

} // namespace QVR
