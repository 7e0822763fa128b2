/*
 * Turns the start arguments into the flags of one CQuarrineCommandLineInfo. ParseCommandLine hands
 * the arguments in order to ParseParam, which drops the prefix character, lower-cases the rest and
 * looks for the first table entry that fits. That entry's function writes the result into the
 * structure; without an entry the text is compared with the server switches, and an unknown option
 * changes nothing. Flags are set and never cleared here, so options from several arguments add up.
 */
#include "application/command_line.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace quarrine {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The text after the first ":"; empty without one.
std::string AfterColon(const std::string& option) {
    // For "updateprofile:no" the colon is at 13 and the result is "no". A colon at the very end
    // gives an empty string, since substr accepts a position equal to the length.
    const auto colon = option.find(':');
    return colon == std::string::npos ? std::string() : option.substr(colon + 1);
}

// A table row. The plain function pointer is enough because the lambdas below capture nothing, and
// it lets the table be constexpr.
struct Option {
    const char* name;
    bool exact; // else: the option contains the name
    void (*apply)(CQuarrineCommandLineInfo& info, const std::string& option);
};

// Order matters: "updateprofilenow" contains "updateprofile", so its exact entry has to come
// before the containing one, which would otherwise take it. Names must be in lower case, because
// the option is lower-cased before the comparison.
constexpr Option kOptions[] = {
    {"usedefault", true,
     [](auto& info, const auto&) {
         info.m_bUseDefault = true;
     }},
    {"overridable", true,
     [](auto& info, const auto&) {
         info.m_bOverridable = true;
     }},
    {"exit", true,
     [](auto& info, const auto&) {
         info.m_bExit = true;
     }},
    {"scannotifier", true,
     [](auto& info, const auto&) {
         info.m_bScanNotifier = true;
     }},
    {"periodicupdate", false,
     [](auto& info, const auto& option) {
         info.m_bPeriodicUpdate = true;
         // The value arrives in lower case, and is empty when the option has no colon. A repeated
         // option replaces the earlier value.
         info.m_strPeriodicUpdate = AfterColon(option);
     }},
    {"open", true,
     [](auto& info, const auto&) {
         info.m_bOpen = true;
     }},
    {"start", true,
     [](auto& info, const auto&) {
         info.m_bStart = true;
     }},
    {"stop", true,
     [](auto& info, const auto&) {
         info.m_bStop = true;
     }},
    {"about", true,
     [](auto& info, const auto&) {
         info.m_bAbout = true;
     }},
    {"updateprofilenow", true,
     [](auto& info, const auto&) {
         info.m_bUpdateProfileNow = true;
     }},
    {"updateprofile", false,
     [](auto& info, const auto& option) {
         const std::string value = AfterColon(option);
         // The "or" keeps what an earlier argument set, so "/updateprofile:no" followed by
         // "/updateprofile:yes" leaves both flags true. A value other than "no" or "yes" sets
         // neither, and AnyOption then does not count the option.
         info.m_bUpdateProfileNo = info.m_bUpdateProfileNo || value == "no";
         info.m_bUpdateProfileYes = info.m_bUpdateProfileYes || value == "yes";
     }},
};

// The framework's own switches, compared without case.
void ParseServerSwitch(CQuarrineCommandLineInfo& info, const std::string& lower) {
    if (lower == "embedding")
        info.m_bRunEmbedded = true;
    else if (lower == "automation")
        info.m_bRunAutomated = true;
    else if (lower == "regserver")
        info.m_bRegServer = true;
    else if (lower == "unregserver")
        info.m_bUnregServer = true;
}

} // namespace

void CQuarrineCommandLineInfo::ParseParam(std::string_view parameter) {
    // The test for empty comes first because front() is undefined on an empty view. Arguments
    // without a prefix, such as file names, are ignored.
    if (parameter.empty() || (parameter.front() != '/' && parameter.front() != '-'))
        return;
    // One prefix character is removed: "--exit" becomes "-exit" and fits no exact entry, while
    // "--periodicupdate:x" is still found by containment.
    const std::string option = Lower(parameter.substr(1));
    const auto entry = std::find_if(std::begin(kOptions), std::end(kOptions), [&](const Option& o) {
        return o.exact ? option == o.name : option.find(o.name) != std::string::npos;
    });
    if (entry != std::end(kOptions))
        entry->apply(*this, option);
    else
        ParseServerSwitch(*this, option);
}

bool CQuarrineCommandLineInfo::AnyOption() const {
    // The text of the periodic update needs no test of its own, since its flag is set together
    // with it.
    return m_bOverridable || m_bUseDefault || m_bExit || m_bScanNotifier || m_bPeriodicUpdate ||
           m_bUpdateProfileNo || m_bUpdateProfileYes || m_bAbout || m_bOpen || m_bStop || m_bStart ||
           m_bUpdateProfileNow;
}

CQuarrineCommandLineInfo ParseCommandLine(const std::vector<std::string>& arguments) {
    CQuarrineCommandLineInfo info;
    for (const auto& argument : arguments)
        info.ParseParam(argument);
    return info;
}

} // namespace quarrine
