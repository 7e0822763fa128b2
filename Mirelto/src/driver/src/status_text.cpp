/*
 * Translates copier status numbers to text and back through one shared table, so a new status
 * needs only one entry for both directions.
 */
#include "driver/status_text.h"

#include <array>
#include <utility>

namespace QVR {
namespace {

constexpr std::array<std::pair<QvrCopierStatus, std::string_view>, 4> kStatusTexts{{
    {qvrCopierStatusOnline, "ONLINE"},
    {qvrCopierStatusOffline, "OFFLINE"},
    {qvrCopierStatusCommunicationError, "COMM_ERROR"},
    {qvrCopierStatusUnknown, "UNKNOWN"},
}};

} // namespace

std::string StatusToText(LONG status) {
    for (const auto& [value, text] : kStatusTexts)
        if (value == status)
            return std::string(text);
    // A number outside the table gives an empty text, not "UNKNOWN".
    return {};
}

QvrCopierStatus StatusFromText(std::string_view text) {
    for (const auto& [value, name] : kStatusTexts)
        if (name == text)
            return value;
    // The comparison is case-sensitive, so "online" ends here too.
    return qvrCopierStatusUnknown;
}

} // namespace QVR
