// BSTR: length-prefixed UTF-16 text; a null BSTR is distinct from an empty one.
#pragma once

#include <string>
#include <string_view>

#include "com/types.h"

using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
// Copies len characters of text (which may hold NULs), or allocates len zeroed characters when text is null.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// Allocates len bytes; text (bytes) may be null.
BSTR SysAllocStringByteLen(const char* text, UINT len);
BOOL SysReAllocString(BSTR* bstr, const OLECHAR* text);
BOOL SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT len);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

namespace tessaly::com {

// The characters of a BSTR, NULs included; empty for a null BSTR.
inline std::u16string_view view(BSTR bstr) {
    return bstr ? std::u16string_view(bstr, SysStringLen(bstr)) : std::u16string_view();
}

// Lossless for valid text; an unpaired surrogate or a malformed UTF-8 sequence becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view utf8);

// A new BSTR (null only when memory runs out).
BSTR allocBstr(std::u16string_view text);
BSTR allocBstr(std::string_view utf8);

} // namespace tessaly::com
