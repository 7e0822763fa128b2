/*
 * Turns a property name into a number and the number into the VARIANT type the caller asked for.
 * ValueOf resolves the name, either to the thread's locale or through a table of configuration
 * keys with fallbacks, and Read does the COM side: argument checks, the type conversion and the
 * result codes.
 */
#include "config/config_prop_bag.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "com/bstr.h"
#include "com/variant.h"
#include "framework/casperon_config.h"
#include "os/locale_environment.h"

namespace casperon {

namespace {

struct TimeOut {
    std::string_view property;
    std::string_view key;
    LONG fallback;
};
// Adding a row is enough to offer another time-out; ValueOf walks the table by property name.
constexpr std::array<TimeOut, 4> kTimeOuts{{
    {"SNMPTimeOut", "protocols/snmp/valquerytimeout", 5000},
    {"PingTimeOut", "protocols/ping/timeout", 2000},
    {"WinsockTimeOut", "protocols/winsock/timeout", 5000},
    {"DiscoveryWaitTimeOut", "protocols/discoverywait/timeout", 1000},
}};

// ASCII names match without regard to case, so "pingtimeout" finds "PingTimeOut". The casts matter
// because tolower is undefined for negative char values.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<ULONG> ValueOf(std::string_view name) {
    if (SameName(name, "locale"))
        return static_cast<ULONG>(tessaly::os::threadLocale());
    for (const auto& timeOut : kTimeOuts) {
        if (!SameName(name, timeOut.property))
            continue;
        LONG value = timeOut.fallback;
        QVR::ReadCasperonConfigInt(timeOut.key, value, timeOut.fallback);
        return static_cast<ULONG>(value);
    }
    return std::nullopt;
}

} // namespace

HRESULT CConfigPropBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
    if (!value)
        return E_POINTER;
    // The type in value is input: it names the wanted type, so VT_EMPTY leaves nothing to convert
    // to.
    if (value->vt == VT_EMPTY || !name || !*name)
        return E_INVALIDARG;
    const auto found = ValueOf(tessaly::com::toUtf8(name));
    if (!found)
        return E_INVALIDARG;
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_UI4;
    number.ulVal = *found;
    // Saved first, since VariantClear resets the type to VT_EMPTY.
    const VARTYPE wanted = value->vt;
    VariantClear(value);
    const HRESULT hr = VariantChangeType(value, &number, 0, wanted);
    // When the conversion fails the caller still gets the plain VT_UI4 number beside the failure
    // code.
    if (FAILED(hr))
        *value = number;
    return hr;
}

} // namespace casperon
