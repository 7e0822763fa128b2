// Message formatting: inserts %1 to %99 (with an optional printf format between "!", as in %1!d!), the
// escapes %n (hard line break), %0 (end without line break), %r, %t, "% ", %., %! and %%, and the
// maximum-width rule.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "com/types.h"
#include "os/message_table.h"

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

namespace tessaly::os {

class ResourceModule;

// One insert: a number (for d, i, u, x, X, o, c) or a narrow (UTF-8) or wide (UTF-16) string (for s, S).
// An argument of the other kind is written as it is: a number as decimal text, a string as its text.
using FormatArg = std::variant<std::int64_t, std::string, std::u16string>;

struct FormatOptions {
    // 0: the text's own line breaks stay. FORMAT_MESSAGE_MAX_WIDTH_MASK: they become one space each and the
    // result is one line apart from %n. Another value: as the mask, then lines are wrapped at that many
    // characters.
    unsigned maxWidth = 0;
    bool ignoreInserts = false; // inserts stay as written
};

// Formats a message text. An insert whose argument is missing, or whose format cannot be applied, stays as
// written (so "%3" shows in the result) instead of reading an argument that was never passed.
std::string formatMessage(std::string_view text, const FormatOptions& options,
                          std::span<const FormatArg> args = {});

// Formats a printf-style text ("%s Version %s", "%d", "%5.2s", "%%"): each conversion takes the next
// argument. A conversion without an argument, or one that cannot be applied, stays as written.
std::string formatPrintf(std::string_view format, std::span<const FormatArg> args = {});

// The formatter over message tables, with the flags of the message formatter: FORMAT_MESSAGE_FROM_HMODULE
// searches module's message table (in language, as ResourceModule::find), FORMAT_MESSAGE_FROM_SYSTEM the
// system table; the low byte is the maximum width; FORMAT_MESSAGE_IGNORE_INSERTS keeps inserts; allocation
// flags are accepted and mean nothing here. No text: nullopt.
std::optional<std::string> formatMessageFrom(DWORD flags, const ResourceModule* module, DWORD id,
                                             LANGID language, std::span<const FormatArg> args = {});
// The same with one of the platform's message tables standing for the module (FORMAT_MESSAGE_FROM_HMODULE
// searches it), as an error report searches the HTTP client's and the URL moniker's texts.
std::optional<std::string> formatMessageFrom(DWORD flags, SystemMessages moduleTable, DWORD id,
                                             std::span<const FormatArg> args = {});

} // namespace tessaly::os
