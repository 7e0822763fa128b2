// The keywords of profile operations, and the copier's form entry each one uses.
#pragma once

#include <string_view>

#include "com/types.h"

namespace QVR {

// "NOOP", "ADD", "UPDATE" and "DELETE" for 0 to 3; "" for any other code.
std::string_view GetOperationName(LONG operation);
// The code of a keyword, compared exactly from "DELETE" back to "NOOP"; 0 (NOOP) for any other text.
LONG GetOperationCode(std::string_view name);

// The HTTPPROFILE entry of the copier description whose form the operation posts: ADD, UPDATE or DELETE;
// in delete mode NOOP and UPDATE are posted with the DELETE form. "" for an operation without a form in
// that mode (NOOP when saving, ADD when deleting).
std::string_view FormOperationName(LONG operation, bool deleteMode);

} // namespace QVR
