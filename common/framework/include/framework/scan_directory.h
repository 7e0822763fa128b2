// The scan directory instruction: the text that a copier profile gives the copier as its destination
// directory and that the FTP server reads back when the copier delivers a scan. "uri:scan/qvr", two
// characters (written
// "@@"), then tokens separated by "@": "f=" and the flow id, "h=" and the host id. The profile store, which
// writes it, and the FTP engine, which reads it, share these routines.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace QVR {

inline constexpr std::string_view scanDirectoryHead = "uri:scan/qvr";
// The length of "uri:scan/qvr@@": the token part starts behind it.
inline constexpr std::size_t scanDirectoryPrefixLength = 14;
// The longest token part that is read; a longer one is no instruction and holds no token.
inline constexpr std::size_t maxScanDirectoryTokenText = 499;

// The text without its first 14 characters, whatever they are.
std::string_view StripDirectoryPrefix(std::string_view text);

// The tokens of the token part, in order, as views into text: runs of "@" separate as one and "@" at either
// end is ignored. Nothing when the token part is longer than maxScanDirectoryTokenText.
std::optional<std::vector<std::string_view>> DirectoryTokens(std::string_view text);

// Whether text is an instruction: "uri:scan/qvr" or "uri:scan/qvr@@" in any letter case; otherwise a text
// that begins with "uri:scan/qvr" exactly and has a token beginning with "f" and one beginning with "h".
bool IsScanDirectory(std::string_view text);

// The first token whose first bytes are key (case-sensitive), so "flow=3" is found by "f"; empty for none.
std::string_view FindDirectoryToken(std::string_view key, std::string_view text);

} // namespace QVR
