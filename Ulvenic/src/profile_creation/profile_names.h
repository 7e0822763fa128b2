// Names of new profiles: trimmed of their outer blanks, then checked for length and reserved characters.
#pragma once

#include <string_view>

#include "com/combstr.h"
#include "com/types.h"

namespace ulvenic {

// The name in the ANSI code page without its leading spaces, then its leading tabs, then its trailing spaces,
// then its trailing tabs (one run each, in that order), as a new string. False, and nothing made, for a null
// out pointer, a null or empty name or an empty result.
bool NormaliseProfileName(BSTR name, BSTR* normalised);

// True when the name has 1 to maxLength UTF-16 units and none of ? ; , ! * | < > & " # '; otherwise reports
// 0x82151004 and answers false.
bool CheckProfileName(std::u16string_view name, LONG maxLength);

} // namespace ulvenic
