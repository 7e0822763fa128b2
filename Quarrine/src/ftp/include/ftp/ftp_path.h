// FTP path names: every argument is resolved in the FTP name space before it reaches a local folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::ftp {

// Resolves an argument against the current FTP directory into an absolute, normalised FTP path ("/" or
// "/a/b"). "\" separates like "/", doubled separators and "." vanish, ".." goes up one level. Nothing when a
// name holds NUL or another control character or when ".." would leave the root.
std::optional<std::string> ResolveFtpPath(std::string_view currentDirectory, std::string_view argument);

// The names of a normalised FTP path, in order ("/" has none).
std::vector<std::string> SplitFtpPath(std::string_view path);

// Joins names into an absolute FTP path.
std::string JoinFtpPath(const std::vector<std::string>& names, size_t count);

} // namespace tessaly::ftp
