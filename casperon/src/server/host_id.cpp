/*
 * Builds a 12-digit host identifier and keeps it, with one other value, under the registry key
 * kSdkKey. MakeHostId prefers the MAC text of an adapter, checked by HostIdFromMac, and falls back
 * on RandomHostId. RegisterHostValues calls it only when the stored HostID is unusable, so an
 * identifier once written survives later registrations.
 */
#include "server/host_id.h"

#include <cctype>

#include <sys/random.h>

#include "com/combstr.h"
#include "document/application_document.h"
#include "framework/registry_string.h"

namespace casperon {

namespace {

constexpr std::string_view kHex = "0123456789abcdef";

void AppendHex(std::string& text, unsigned char byte) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0f];
}

} // namespace

// Colons are dropped wherever they stand and only the digits count: "AA:BB:CC:00:11:22" gives
// "aabbcc001122", while eleven digits or a "-" give nothing.
std::optional<std::string> HostIdFromMac(std::string_view mac) {
    std::string id;
    for (const char c : mac) {
        if (c == ':')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (id.size() != 12)
        return std::nullopt;
    return id;
}

std::string RandomHostId() {
    std::string id;
    // The count advances only for an accepted byte, so a rejected draw is repeated and the result
    // has twelve digits.
    for (int count = 0; count < 6;) {
        unsigned char byte = 0;
        if (::getrandom(&byte, 1, 0) != 1 || byte == 0xff)
            continue;
        AppendHex(id, byte);
        ++count;
    }
    return id;
}

std::string MakeHostId(const AdapterInventory& inventory) {
    try {
        if (const auto adapter = tessaly::net::firstPhysicalEthernetAdapter(inventory()))
            if (auto id = HostIdFromMac(adapter->mac))
                return *id;
    } catch (const std::exception&) {
        // no adapter inventory: a random identifier below
    }
    return RandomHostId();
}

bool RegisterHostValues(const AdapterInventory& inventory) {
    HKEY key = nullptr;
    if (RegCreateKey(HKEY_LOCAL_MACHINE, CComBSTR(kSdkKey), &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    const auto present = QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID");
    bool written = true;
    // A HostID of 1 to 31 characters is kept whatever its form; an empty one or one of 32 is
    // replaced.
    if (!present || present->empty() || present->size() > 31)
        written = QVR::WriteRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID", MakeHostId(inventory));
    // The write stands before "&& written", so it is tried even after a failed HostID write, whose
    // failure still reaches the result.
    if (!QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "DisplayCodePageDlg"))
        written =
            QVR::WriteRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "DisplayCodePageDlg", "TRUE") && written;
    return written;
}

void UnregisterHostValues() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, CComBSTR(kSdkKey), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValue(key, u"DisplayCodePageDlg");
    RegCloseKey(key);
}

} // namespace casperon
