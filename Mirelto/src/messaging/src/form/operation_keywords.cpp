#include "messaging/operation_keywords.h"

#include <array>

namespace QVR {

std::string_view GetOperationName(LONG operation) {
    constexpr std::array<std::string_view, 4> names{"NOOP", "ADD", "UPDATE", "DELETE"};
    return operation >= 0 && operation < static_cast<LONG>(names.size()) ? names[operation] : "";
}

std::string_view FormOperationName(LONG operation, bool deleteMode) {
    constexpr LONG noop = 0, add = 1, update = 2, remove = 3;
    if (deleteMode)
        return operation == noop || operation == update || operation == remove ? GetOperationName(remove)
                                                                               : "";
    return operation == add || operation == update || operation == remove ? GetOperationName(operation) : "";
}

} // namespace QVR
