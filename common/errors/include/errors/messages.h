// The texts of HRESULTs: the module's message table in its UI language, the system's table, and the tables of
// the HTTP client and the URL moniker.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "com/hresult.h"
#include "os/format_message.h"

namespace QVR {

using tessaly::os::FormatArg;

// The report's text: the module's table in one line (line breaks become spaces, %n still breaks), else the
// system's table with its line breaks kept, else the extra tables.
std::optional<std::string> ReportMessage(HRESULT hr, std::span<const FormatArg> args);
// The same sources, each in one line; the first text found, also an empty one.
std::optional<std::string> GetHResultMessage(HRESULT hr, std::span<const FormatArg> args);
// The text from the tables of the HTTP client and of the URL moniker, in that order.
std::optional<std::string> FormatMessageFromModules(HRESULT hr, std::span<const FormatArg> args);

// Insert arguments from C++ values: integers become numbers, texts narrow or wide strings.
template <class... Args>
std::array<FormatArg, sizeof...(Args)> FormatArgs(Args&&... args) {
    return {FormatArg(std::forward<Args>(args))...};
}

} // namespace QVR
