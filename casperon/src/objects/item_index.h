// The index of a collection's Item: a position counted from 1, or a name.
#pragma once

#include <optional>
#include <string>

#include "com/variant.h"

namespace casperon {

struct ItemIndex {
    std::optional<long long> position; // set for a numeric index
    std::u16string name;               // the text of a string index
    std::string text;                  // the decimal position or the name, as the insert of a report
};

// VT_I2, VT_I4, VT_UI2, VT_UI4 and VT_INT are positions, VT_BSTR names; any other type, by-reference ones
// included, throws ComError(E_INVALIDARG).
ItemIndex ReadItemIndex(const VARIANT& index);

} // namespace casperon
