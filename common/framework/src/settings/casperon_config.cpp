/*
 * Reads settings from an XML file in the installation folder, loading it anew on each call. The
 * key is an XPath expression evaluated from the document element. The integer reader parses the
 * text found, and ReadCasperonTimeOut takes path and fallback from a table.
 */
#include "framework/casperon_config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "os/error.h"
#include "os/folders.h"
#include "xml/document.h"

namespace QVR {
namespace {

// Skips leading white space, takes one sign and stops at the first other character: "12ab" gives
// 12, and text without digits gives 0.
LONG atolClamped(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long magnitude = 0;
    // One more than the LONG maximum, which is the magnitude of the LONG minimum. Capping after
    // each digit keeps magnitude from overflowing; 2147483648 stays whole after a minus and
    // becomes 2147483647 otherwise.
    constexpr long long limit = static_cast<long long>(std::numeric_limits<LONG>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(limit, magnitude * 10 + (text[i] - '0'));
    const long long signedValue = negative ? -magnitude : std::min(magnitude, limit - 1);
    return static_cast<LONG>(signedValue);
}

struct TimeOutKey {
    CasperonTimeOut key;
    std::string_view path;
    LONG fallback;
};
// ReadCasperonTimeOut dereferences its search result directly, so each enumerator passed to it
// needs a row here.
constexpr std::array<TimeOutKey, 5> timeOutKeys{{
    {CasperonTimeOut::Http, "protocols/http/timeout", 5000},
    {CasperonTimeOut::Winsock, "protocols/winsock/timeout", 5000},
    {CasperonTimeOut::Ping, "protocols/ping/timeout", 2000},
    {CasperonTimeOut::ValQuery, "protocols/snmp/valquerytimeout", 5000},
    {CasperonTimeOut::DiscoveryWait, "protocols/discoverywait/timeout", 1000},
}};

} // namespace

bool ReadCasperonConfigValue(std::string_view key, std::string& value, std::string_view defaultValue) {
    // Set first, so every return of false leaves the default in value.
    value = defaultValue;
    std::filesystem::path file;
    try {
        file = tessaly::os::installationFolder() / casperonConfigName;
    } catch (const tessaly::os::OsError&) {
        return false;
    }
    tessaly::xml::Document document;
    if (!document.loadFile(file))
        return false;
    document.setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
    const tessaly::xml::Node found = document.documentElement().selectSingleNode(key);
    if (!found)
        return false;
    value = found.text();
    return true;
}

bool ReadCasperonConfigInt(std::string_view key, LONG& value, LONG defaultValue) {
    std::string text;
    const bool found = ReadCasperonConfigValue(key, text, std::to_string(defaultValue));
    value = atolClamped(text);
    return found;
}

LONG ReadCasperonTimeOut(CasperonTimeOut key) {
    const auto& row = *std::ranges::find(timeOutKeys, key, &TimeOutKey::key);
    LONG value = row.fallback;
    ReadCasperonConfigInt(row.path, value, row.fallback);
    // Zero, negative and non-numeric settings all end up as the fallback.
    return value > 0 ? value : row.fallback;
}

} // namespace QVR
