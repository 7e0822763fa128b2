#include "com/remoting/sealed.h"

namespace tessaly::com::remoting {

GVariant* sealed(GVariant* v) {
    GBytes* bytes = g_variant_get_data_as_bytes(v);
    GVariant* data = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    g_bytes_unref(bytes);
    return g_variant_new("(s@ay)", g_variant_get_type_string(v), data);
}

Value unsealed(GVariant* v) {
    const gchar* type = nullptr;
    GVariant* data = nullptr;
    g_variant_get(v, "(&s@ay)", &type, &data);
    const Value held(data);
    // A value has a definite type: "?", "*", "r" and the types made of them are none.
    if (!g_variant_type_string_is_valid(type) || !g_variant_type_is_definite(G_VARIANT_TYPE(type)))
        return Value();
    gsize size = 0;
    const void* raw = g_variant_get_fixed_array(held.get(), &size, 1);
    GBytes* bytes = g_bytes_new(raw, size);
    Value read(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE));
    g_bytes_unref(bytes);
    return read;
}

} // namespace tessaly::com::remoting
