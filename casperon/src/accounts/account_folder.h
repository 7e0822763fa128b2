// The folders of FTP accounts as the document keeps them: absolute paths ("/" first) without one trailing
// "/" ("/" itself stays), in the case they were given, since file names here are case-sensitive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace casperon {

// The folder as stored; none when it is relative, holds a NUL or, if it must exist, names no existing
// directory.
std::optional<std::string> NormalizeFolder(std::u16string_view folder, bool mustExist);

// The text after its conversion to UTF-8 and back, as the document stores aliases.
std::u16string ConvertedText(std::u16string_view text);

} // namespace casperon
