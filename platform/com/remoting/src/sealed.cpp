#include "com/remoting/sealed.h"

#include <algorithm>
#include <bitset>
#include <string_view>

namespace tessaly::com::remoting {
namespace {

// GVariant reads no value whose containers nest deeper (its G_VARIANT_MAX_RECURSION_DEPTH, which its type
// text check lets one level past).
constexpr std::size_t kDeepestNesting = 128;

// How deep the containers of a valid type text nest, a basic type or a variant counting one; past
// kDeepestNesting, some depth beyond it.
std::size_t nesting(std::string_view type) {
    std::bitset<kDeepestNesting + 1> bracket; // of the containers open around the next type, innermost last:
                                              // set for a bracket, clear for "a" or "m"
    std::size_t open = 0;
    std::size_t deepest = 0;
    for (const char c : type) {
        if (c == 'a' || c == 'm' || c == '(' || c == '{') {
            if (open == bracket.size())
                return open + 1;
            bracket[open++] = c == '(' || c == '{';
            continue;
        }
        const bool closing = c == ')' || c == '}';
        deepest = std::max(deepest, open + (closing ? 0 : 1));
        if (closing)
            --open;
        while (open > 0 && !bracket[open - 1])
            --open;
    }
    return deepest;
}

} // namespace

GVariant* sealed(GVariant* v) {
    GBytes* bytes = g_variant_get_data_as_bytes(v);
    GVariant* items[] = {g_variant_new_string(g_variant_get_type_string(v)),
                         g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE)};
    g_bytes_unref(bytes);
    return g_variant_new_tuple(items, G_N_ELEMENTS(items));
}

Value unsealed(GVariant* v) {
    // Child by child: a direct pointer into the tuple would flatten it, copying the bytes once more.
    const Value typeText(g_variant_get_child_value(v, 0));
    const Value held(g_variant_get_child_value(v, 1));
    const gchar* type = g_variant_get_string(typeText.get(), nullptr);
    // A value has a definite type: "?", "*", "r" and the types made of them are none.
    if (!g_variant_type_string_is_valid(type) || !g_variant_type_is_definite(G_VARIANT_TYPE(type)) ||
        nesting(type) > kDeepestNesting)
        return Value();
    // The bytes are read where the message holds them (copied only where their alignment needs it).
    GBytes* bytes = g_variant_get_data_as_bytes(held.get());
    Value read(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE));
    g_bytes_unref(bytes);
    return read;
}

} // namespace tessaly::com::remoting
