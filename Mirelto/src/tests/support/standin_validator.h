// The validator of the tests, which a copier element names in guidval: it reads the description page that
// the address serves over HTTP (/copier_xml.html) as the XML validator reads it. A page whose COPIER root
// carries halvern "open" names the Mirelto driver, with the root's name, type (the model), Location, sn (the
// serial number) and mac, and the page parsed and saved back to text; any other page names no driver. An
// address that serves no page fails.
#pragma once

#include "XBSDKDiscovery.h"
#include "com/hresult.h"

namespace mirelto::testing {

inline constexpr CLSID CLSID_StandInValidator{
    0x5B0E9C61, 0x2F4A, 0x4E27, {0x9D, 0x1C, 0x63, 0x0A, 0x52, 0x8E, 0x41, 0xB7}};

// The validator's class object offered in this process while the registration lives.
class StandInValidatorRegistration {
public:
    StandInValidatorRegistration();
    ~StandInValidatorRegistration();
    StandInValidatorRegistration(const StandInValidatorRegistration&) = delete;
    StandInValidatorRegistration& operator=(const StandInValidatorRegistration&) = delete;

private:
    DWORD cookie_ = 0;
};

// The class object, for a library that serves it.
HRESULT GetStandInValidatorClassObject(REFIID riid, void** ppv);

} // namespace mirelto::testing
