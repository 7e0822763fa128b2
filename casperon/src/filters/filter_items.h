// The items argument of AddFilters and RemoveFilters: one string, a string array or a value array, each of
// one dimension.
#pragma once

#include <functional>
#include <string_view>

#include "com/variant.h"

namespace casperon {

enum class ItemsForm {
    Missing,   // VT_EMPTY
    Refused,   // any other type, by-reference ones included, or an array of more dimensions
    Single,    // VT_BSTR
    Array,     // VT_ARRAY|VT_BSTR or VT_ARRAY|VT_VARIANT with an array
    NullArray, // either array type without its array
};

ItemsForm ItemsFormOf(const VARIANT& items);

// Each item's text in order, empty texts (and null strings) left out. A value that does not convert to
// text (VT_NULL among them) throws its code; the items before it have been handed on.
void ForEachItem(const VARIANT& items, const std::function<void(std::u16string_view)>& each);

} // namespace casperon
