/*
 * Translates operation codes to keywords and back, and picks the form entry for each mode. A code
 * is its keyword's position in one array, so reordering the array changes every code.
 */
#include "messaging/operation_keywords.h"

#include <array>

namespace QVR {

namespace {

constexpr std::array<std::string_view, 4> names{"NOOP", "ADD", "UPDATE", "DELETE"};

} // namespace

std::string_view GetOperationName(LONG operation) {
    return operation >= 0 && operation < static_cast<LONG>(names.size()) ? names[operation] : "";
}

LONG GetOperationCode(std::string_view name) {
    // Stops above 0, because NOOP and unknown text give the same answer.
    for (LONG code = static_cast<LONG>(names.size()) - 1; code > 0; --code)
        if (names[static_cast<std::size_t>(code)] == name)
            return code;
    return 0;
}

std::string_view FormOperationName(LONG operation, bool deleteMode) {
    // These repeat the array's positions and must change with it.
    constexpr LONG noop = 0, add = 1, update = 2, remove = 3;
    if (deleteMode)
        return operation == noop || operation == update || operation == remove ? GetOperationName(remove)
                                                                               : "";
    return operation == add || operation == update || operation == remove ? GetOperationName(operation) : "";
}

} // namespace QVR
