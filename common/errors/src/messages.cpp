/*
 * Finds the text for an HRESULT and fills in its arguments, trying the module's resources, then
 * the system table, then the tables of two further libraries. The first table with an entry ends
 * the search, and nullopt comes back when none has one. The two full lookups differ only in
 * whether a system text keeps its line breaks.
 */
#include "errors/messages.h"

#include "framework/locale.h"

namespace QVR {
namespace {

using tessaly::os::formatMessageFrom;
using tessaly::os::FormatOptions;
using tessaly::os::SystemMessages;

constexpr DWORD oneLine = FORMAT_MESSAGE_MAX_WIDTH_MASK;

std::optional<std::string> fromModule(HRESULT hr, std::span<const FormatArg> args) {
    const auto text = ModuleLocale().Resources().message(static_cast<DWORD>(hr));
    if (!text)
        return std::nullopt;
    return tessaly::os::formatMessage(*text, FormatOptions{oneLine}, args);
}

std::optional<std::string> fromSystem(HRESULT hr, DWORD width, std::span<const FormatArg> args) {
    return formatMessageFrom(FORMAT_MESSAGE_FROM_SYSTEM | width, nullptr, static_cast<DWORD>(hr), 0, args);
}

} // namespace

std::optional<std::string> ReportMessage(HRESULT hr, std::span<const FormatArg> args) {
    if (auto text = fromModule(hr, args))
        return text;
    // Width 0 keeps the line breaks of a system text, so the break that ends E_FAIL's text reaches
    // the report as two spaces.
    if (auto text = fromSystem(hr, 0, args))
        return text;
    return FormatMessageFromModules(hr, args);
}

std::optional<std::string> GetHResultMessage(HRESULT hr, std::span<const FormatArg> args) {
    if (auto text = fromModule(hr, args))
        return text;
    if (auto text = fromSystem(hr, oneLine, args))
        return text;
    return FormatMessageFromModules(hr, args);
}

std::optional<std::string> FormatMessageFromModules(HRESULT hr, std::span<const FormatArg> args) {
    // With both source flags set, Windows searches the given module first and the system table
    // after it.
    constexpr DWORD flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | oneLine;
    for (const SystemMessages table : {SystemMessages::HttpClient, SystemMessages::UrlMoniker})
        if (auto text = formatMessageFrom(flags, table, static_cast<DWORD>(hr), args))
            return text;
    return std::nullopt;
}

} // namespace QVR
