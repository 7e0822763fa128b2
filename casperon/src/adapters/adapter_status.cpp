/*
 * Translates adapter media states to and from the words that nic elements store, through one table
 * used in both directions, and compares MAC addresses in a folded form.
 */
#include "adapters/adapter_status.h"

#include <array>
#include <string>
#include <utility>

namespace casperon {
namespace {

constexpr std::array<std::pair<QvrAdapterStatus, std::string_view>, 3> kTexts{{
    {qvrAdapterStatus_Connected, "connected"},
    {qvrAdapterStatus_Disconnected, "disconnected"},
    {qvrAdapterStatus_Unknown, "unknown"},
}};

// 00:1A:2B and 001a2b both fold to 001a2b. Other separators stay, so 00-1A-2B remains a different
// address. Letters outside A to Z pass unchanged.
std::string Folded(std::string_view mac) {
    std::string folded;
    for (const char c : mac)
        if (c != ':')
            folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return folded;
}

} // namespace

std::string_view AdapterStatusText(LONG status) {
    for (const auto& [value, text] : kTexts)
        if (value == status)
            return text;
    return {};
}

QvrAdapterStatus AdapterStatusOf(std::string_view text) {
    for (const auto& [value, known] : kTexts)
        if (known == text)
            return value;
    return qvrAdapterStatus_Unknown;
}

bool SameMacAddress(std::string_view a, std::string_view b) {
    return Folded(a) == Folded(b);
}

} // namespace casperon
