/*
 * Reads the two cache settings; a read that throws counts like a missing value, which leaves a
 * limit of 30 and the check switched on.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "framework/casperon_config.h"
#include "soaproutines/soap_query.h"

namespace QVR {

int GetSoapCacheValidity() {
    std::string text;
    try {
        ReadCasperonConfigValue("protocols/soap/cache/validity", text, "30");
    } catch (...) {
        text = "30";
    }
    return std::atoi(text.c_str());
}

bool IsSoapCacheCheckEnabled() {
    std::string text;
    try {
        if (!ReadCasperonConfigValue("protocols/soap/cache/validity/@check", text, ""))
            return true;
    } catch (...) {
        return true;
    }
    // Taking unsigned char keeps tolower defined for bytes above 127.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text != "false";
}

} // namespace QVR
