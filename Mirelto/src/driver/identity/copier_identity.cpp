/*
 * Builds the text that identifies a copier. The shorter MakeCopierId supplies the process-wide
 * kind; the longer one picks address, MAC or serial plus model by it, then strips blanks and
 * encodes.
 */
#include "driver/copier_identity.h"

#include <algorithm>
#include <cctype>

#include "com/combstr.h"
#include "framework/casperon_config.h"
#include "messaging/url_encode.h"

namespace QVR {
namespace {

std::string Upper(std::string_view text) {
    std::string upper(text);
    // The unsigned char parameter matters: toupper is undefined for negative values other than
    // EOF.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper;
}

std::string Narrow(BSTR text) {
    return CComBSTR(tessaly::com::view(text)).utf8();
}

const std::string& ProcessIdKind() {
    // Initialised once, even under concurrent first calls; a later configuration change is not
    // seen by this process.
    static const std::string kind = [] {
        std::string value;
        ReadCasperonConfigValue("copier/id", value, "SN");
        return value;
    }();
    return kind;
}

} // namespace

bool IsSerialUsable(std::string_view serial) {
    if (serial.empty())
        return false;
    const std::string upper = Upper(serial);
    // "xxXX" becomes four X in four characters and is refused; "XYXY" has two of each and passes.
    for (const char c : std::string_view("0123456789XY"))
        if (std::ranges::count(upper, c) == static_cast<std::ptrdiff_t>(upper.size()))
            return false;
    return true;
}

std::string MakeCopierId(const ValidationRecord& record, std::string_view address, std::string_view kind) {
    const std::string upper = Upper(kind);
    std::string id;
    if (upper == "IP")
        id = address;
    else if (upper == "MAC")
        id = Narrow(record.macAddress);
    else if (const std::string serial = Narrow(record.serialNumber); IsSerialUsable(serial))
        id = serial + Narrow(record.model);
    else
        id = Narrow(record.macAddress);
    // Must precede encoding, which would turn these blanks into escapes this test cannot match.
    std::erase_if(id, [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
    return UrlEncodeString(id);
}

std::string MakeCopierId(const ValidationRecord& record, std::string_view address) {
    return MakeCopierId(record, address, ProcessIdKind());
}

} // namespace QVR
