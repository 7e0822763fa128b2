// Code pages: Windows code page numbers over iconv. The ANSI and OEM code pages are UTF-8.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "com/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF16LE = 1200;
inline constexpr UINT CP_UTF8 = 65001;

namespace tessaly::os {

class CodePageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The iconv name of a code page, nullopt for a number the table does not know.
std::optional<std::string> codePageCharset(UINT codePage);
// Whether text can be converted to and from the code page here.
bool isCodePageAvailable(UINT codePage);

// Converts text between two code pages. Throws CodePageError for an unknown code page, a byte sequence that
// is not valid in the source, or a character that the target cannot represent (nothing is replaced silently).
std::string convertCodePage(std::string_view text, UINT from, UINT to);

// A conversion that put the target's default character ("?") for each character the target lacks.
struct SubstitutedText {
    std::string text;
    bool substituted = false;
};
// Converts text between two code pages like convertCodePage, except that a character the target cannot
// represent becomes the default character, and the answer says whether that happened. Throws CodePageError
// for an unknown code page or a byte sequence that is not valid in the source.
SubstitutedText convertCodePageSubstituting(std::string_view text, UINT from, UINT to);

std::u16string toUtf16(std::string_view text, UINT codePage = CP_ACP);
std::string fromUtf16(std::u16string_view text, UINT codePage = CP_ACP);
inline std::string utf16ToUtf8(std::u16string_view text) {
    return fromUtf16(text, CP_UTF8);
}
inline std::u16string utf8ToUtf16(std::string_view text) {
    return toUtf16(text, CP_UTF8);
}

} // namespace tessaly::os
