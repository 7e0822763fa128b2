// The wire encoding of interface types as GVariant. Every type T has a Wire<T> with its signature, put
// (encode), get (decode into a value the caller then owns) and clear (free what get allocated). Null
// stays distinct from empty: BSTRs, strings, SAFEARRAYs, sized arrays and interface pointers are maybes.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "com/bstr.h"
#include "com/guid.h"
#include "com/remoting/objectref.h"
#include "com/remoting/value.h"
#include "com/safearray.h"
#include "com/taskmem.h"
#include "com/variant.h"

namespace tessaly::com::remoting {

// The context of one encoding or decoding: the table through which interface pointers travel (none: an
// object to encode or decode is refused with E_NOINTERFACE) and the process the values go to or come from.
// With lent set, what is put may borrow the memory of the texts and arrays it is put from (alone or inside
// VARIANTs, SAFEARRAYs, records and arrays), and says so in *lent: the value is then good only while they
// are (Tuple::lending keeps to that). With withinCall set, the values put are read only before the call
// returns (a call to another apartment of this process, whose caller waits): what they lend stays lent.
struct Codec {
    ObjectTable* objects = nullptr;
    std::string_view peer;
    bool* lent = nullptr;
    bool withinCall = false;
};

// Whether v is there and has exactly the type signature names.
bool hasType(GVariant* v, const std::string& signature);

template <class T>
struct Wire;

template <class T, char Sig, class G, GVariant* (*Make)(G), G (*Read)(GVariant*)>
struct ScalarWire {
    // Arrays of T travel as one block: T is laid out as the wire's element. Otherwise (a float travels as a
    // double) an array is converted to or from its block of elements in one pass.
    static constexpr bool bulk = sizeof(T) == sizeof(G) && std::is_integral_v<T> == std::is_integral_v<G>;
    using Element = G;
    static G toElement(const T& value) { return static_cast<G>(value); }
    static T fromElement(G element) { return static_cast<T>(element); }
    static std::string signature() { return std::string(1, Sig); }
    static HRESULT put(Codec&, const T& value, Value& out) {
        out = Value(Make(toElement(value)));
        return S_OK;
    }
    static HRESULT get(Codec&, GVariant* v, T& out) {
        if (!hasType(v, signature()))
            return RPC_E_INVALID_DATA;
        out = fromElement(Read(v));
        return S_OK;
    }
    static void clear(T&) {}
};

template <>
struct Wire<char> : ScalarWire<char, 'y', guchar, g_variant_new_byte, g_variant_get_byte> {};
template <>
struct Wire<BYTE> : ScalarWire<BYTE, 'y', guchar, g_variant_new_byte, g_variant_get_byte> {};
template <>
struct Wire<SHORT> : ScalarWire<SHORT, 'n', gint16, g_variant_new_int16, g_variant_get_int16> {};
template <>
struct Wire<USHORT> : ScalarWire<USHORT, 'q', guint16, g_variant_new_uint16, g_variant_get_uint16> {};
template <>
struct Wire<char16_t> : ScalarWire<char16_t, 'q', guint16, g_variant_new_uint16, g_variant_get_uint16> {};
template <>
struct Wire<LONG> : ScalarWire<LONG, 'i', gint32, g_variant_new_int32, g_variant_get_int32> {};
template <>
struct Wire<ULONG> : ScalarWire<ULONG, 'u', guint32, g_variant_new_uint32, g_variant_get_uint32> {};
template <>
struct Wire<LONGLONG> : ScalarWire<LONGLONG, 'x', gint64, g_variant_new_int64, g_variant_get_int64> {};
template <>
struct Wire<ULONGLONG> : ScalarWire<ULONGLONG, 't', guint64, g_variant_new_uint64, g_variant_get_uint64> {};
template <>
struct Wire<float> : ScalarWire<float, 'd', gdouble, g_variant_new_double, g_variant_get_double> {};
template <>
struct Wire<double> : ScalarWire<double, 'd', gdouble, g_variant_new_double, g_variant_get_double> {};

template <class E>
requires std::is_enum_v<E>
struct Wire<E> {
    static constexpr bool bulk = sizeof(E) == sizeof(gint32);
    static std::string signature() { return "i"; }
    static HRESULT put(Codec& codec, const E& value, Value& out) {
        return Wire<LONG>::put(codec, static_cast<LONG>(value), out);
    }
    static HRESULT get(Codec& codec, GVariant* v, E& out) {
        LONG raw = 0;
        const HRESULT hr = Wire<LONG>::get(codec, v, raw);
        out = static_cast<E>(raw);
        return hr;
    }
    static void clear(E&) {}
};

template <>
struct Wire<CY> {
    // Laid out as its 64-bit integer.
    static constexpr bool bulk = sizeof(CY) == sizeof(gint64);
    static std::string signature() { return "x"; }
    static HRESULT put(Codec& codec, const CY& value, Value& out);
    static HRESULT get(Codec& codec, GVariant* v, CY& out);
    static void clear(CY&) {}
};

// DECIMAL: (scale, sign, high 32 bits, low 64 bits). Arrays of them are converted to or from their block of
// elements in one pass, each element checked as it is read.
template <>
struct Wire<DECIMAL> {
    // Laid out as the wire's (yyut).
    struct Element {
        guchar scale;
        guchar sign;
        guint16 padding;
        guint32 hi;
        guint64 lo;
    };
    static std::string signature() { return "(yyut)"; }
    static Element toElement(const DECIMAL& value) {
        return {value.scale, value.sign, 0, value.Hi32, value.Lo64};
    }
    static DECIMAL fromElement(const Element& element) {
        DECIMAL value{};
        value.scale = element.scale;
        value.sign = element.sign;
        value.Hi32 = element.hi;
        value.Lo64 = element.lo;
        return value;
    }
    // Whether the element holds a DECIMAL: scale and sign in range.
    static bool fits(const Element& element) {
        return element.scale <= 28 && (element.sign == 0 || element.sign == DECIMAL_NEG);
    }
    static HRESULT put(Codec& codec, const DECIMAL& value, Value& out);
    static HRESULT get(Codec& codec, GVariant* v, DECIMAL& out);
    static void clear(DECIMAL&) {}
};
static_assert(sizeof(Wire<DECIMAL>::Element) == 16 && offsetof(Wire<DECIMAL>::Element, lo) == 8);

template <>
struct Wire<GUID> {
    static std::string signature() { return "(uqqay)"; }
    static HRESULT put(Codec& codec, const GUID& value, Value& out);
    static HRESULT get(Codec& codec, GVariant* v, GUID& out);
    static void clear(GUID&) {}
};

// value serialised into bytes of its own, which also keep keep alive: it goes when the last value holding
// those bytes goes.
Value keeping(Value value, std::shared_ptr<void> keep);

// The count 16-bit units at from, each with its two bytes swapped, into to: how texts pass between a
// big-endian host's order and the wire's UTF-16LE.
void swapUnits(const void* from, std::size_t count, void* to);

// BSTR: UTF-16LE code units, NULs and unpaired surrogates kept as they are.
template <>
struct Wire<BSTR> {
    static std::string signature() { return "may"; }
    // Lent by a lending codec on little-endian hosts.
    static HRESULT put(Codec& codec, const BSTR& value, Value& out);
    static HRESULT get(Codec& codec, GVariant* v, BSTR& out);
    static void clear(BSTR& value);
};

// VARIANT: (vartype, payload), the payload typed by the vartype. By-reference VARIANTs do not travel.
template <>
struct Wire<VARIANT> {
    static std::string signature() { return "(qv)"; }
    static HRESULT put(Codec& codec, const VARIANT& value, Value& out);
    static HRESULT get(Codec& codec, GVariant* v, VARIANT& out);
    static void clear(VARIANT& value);
};

// A VARIANT argument passed by reference travels as the value it refers to. On the callee's side, reference
// (vt | VT_BYREF) is made to refer to the value in storage (of type vt, or any for VT_VARIANT); on the
// caller's side, what came back is stored through the caller's reference (value is moved there, changed to
// the reference's type). DISP_E_BADVARTYPE for a type that does not travel, DISP_E_TYPEMISMATCH for a value
// of another type.
HRESULT referTo(VARIANT& storage, VARTYPE vt, VARIANT& reference);
HRESULT storeThrough(const VARIANT& reference, VARIANT& value);

// SAFEARRAY: nothing for null, else (element vartype, lower bound, the elements as one array of the
// element type's own wire form, as a sized array of them travels).
template <>
struct Wire<SAFEARRAY*> {
    static std::string signature() { return "m(qiv)"; }
    static HRESULT put(Codec& codec, SAFEARRAY* const& value, Value& out);
    static HRESULT get(Codec& codec, GVariant* v, SAFEARRAY*& out);
    static void clear(SAFEARRAY*& value);
};

// Interface pointers: nothing for null, else the object reference (bus name, path, IID text).
std::string interfaceSignature();
HRESULT putInterface(Codec& codec, IUnknown* object, REFIID riid, Value& out);
HRESULT getInterface(Codec& codec, GVariant* v, REFIID riid, void** ppv);

template <class I>
requires std::is_base_of_v<IUnknown, I>
struct Wire<I*> {
    static std::string signature() { return interfaceSignature(); }
    static HRESULT put(Codec& codec, I* const& value, Value& out) {
        return putInterface(codec, value, __uuidof(I), out);
    }
    static HRESULT get(Codec& codec, GVariant* v, I*& out) {
        return getInterface(codec, v, __uuidof(I), reinterpret_cast<void**>(&out));
    }
    static void clear(I*& value) {
        if (value)
            value->Release();
        value = nullptr;
    }
};

// [string] parameters: NUL-terminated text in CoTaskMemAlloc memory, nothing for null. A decoded string
// holding a NUL is refused. Lent by a lending codec (wide text on little-endian hosts only).
std::string stringSignature();
HRESULT putString(Codec& codec, const char* text, Value& out);
HRESULT getString(GVariant* v, char*& out);
HRESULT putString(Codec& codec, const OLECHAR* text, Value& out);
HRESULT getString(GVariant* v, OLECHAR*& out);
template <class C>
void clearString(C*& text) {
    CoTaskMemFree(const_cast<std::remove_const_t<C>*>(text));
    text = nullptr;
}

// Narrow strings as elements of arrays and fields of records.
template <class C>
requires std::is_same_v < std::remove_const_t<C>,
char > struct Wire<C*> {
    static std::string signature() { return stringSignature(); }
    static HRESULT put(Codec& codec, C* const& value, Value& out) { return putString(codec, value, out); }
    static HRESULT get(Codec&, GVariant* v, C*& out) {
        char* text = nullptr;
        const HRESULT hr = getString(v, text);
        out = text;
        return hr;
    }
    static void clear(C*& value) { clearString(value); }
};

// Sized arrays ([size_is]): nothing for a null pointer, else the elements.
template <class T>
std::string arraySignature() {
    return "ma" + Wire<T>::signature();
}

// Whether arrays of T are copied as one block rather than element by element.
template <class T>
constexpr bool bulkWire = requires {
    requires Wire<T>::bulk;
};

// Whether arrays of T are blocks of fixed-size elements that T is converted to and from in one pass.
template <class T>
constexpr bool convertedWire = !bulkWire<T> && requires(const T& value, typename Wire<T>::Element element) {
    Wire<T>::toElement(value);
    Wire<T>::fromElement(element);
};

// The count elements at items as one array (items may be null when there are none).
template <class T>
HRESULT putItems(Codec& codec, const T* items, std::size_t count, Value& out) {
    const std::string element = Wire<T>::signature();
    if constexpr (bulkWire<T>) {
        GVariant* block = nullptr;
        if (codec.lent) {
            *codec.lent = true;
            block = g_variant_new_from_data(G_VARIANT_TYPE(("a" + element).c_str()), items, count * sizeof(T),
                                            TRUE, nullptr, nullptr);
        } else {
            block = g_variant_new_fixed_array(G_VARIANT_TYPE(element.c_str()), items, count, sizeof(T));
        }
        out = Value(block);
        return S_OK;
    }
    if constexpr (convertedWire<T>) {
        using Element = typename Wire<T>::Element;
        // Into a block the value owns.
        Element* block = g_try_new(Element, count);
        if (!block && count)
            return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < count; ++i)
            block[i] = Wire<T>::toElement(items[i]);
        out = Value(g_variant_new_from_data(G_VARIANT_TYPE(("a" + element).c_str()), block,
                                            count * sizeof(Element), TRUE, g_free, block));
        return S_OK;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE(("a" + element).c_str()));
    for (std::size_t i = 0; i < count; ++i) {
        Value item;
        const HRESULT hr = Wire<T>::put(codec, items[i], item);
        if (FAILED(hr)) {
            g_variant_builder_clear(&builder);
            return hr;
        }
        g_variant_builder_add_value(&builder, item.get());
    }
    out = Value(g_variant_builder_end(&builder));
    return S_OK;
}

template <class T>
HRESULT putArray(Codec& codec, const T* items, std::size_t count, Value& out) {
    if (!items) {
        if (count)
            return E_POINTER;
        out = Value(g_variant_new_maybe(G_VARIANT_TYPE(("a" + Wire<T>::signature()).c_str()), nullptr));
        return S_OK;
    }
    Value array;
    const HRESULT hr = putItems(codec, items, count, array);
    if (SUCCEEDED(hr))
        out = Value(g_variant_new_maybe(nullptr, array.get()));
    return hr;
}

template <class T>
void clearItems(T* items, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        Wire<T>::clear(items[i]);
}

// Frees an array that getArray allocated, with what its elements hold.
template <class T>
void freeArray(T*& items, std::size_t count) {
    if (items) {
        clearItems(items, count);
        for (std::size_t i = 0; i < count; ++i)
            items[i].~T();
        CoTaskMemFree(items);
    }
    items = nullptr;
}

// The elements v holds, left empty when v is nothing.
HRESULT arrayElements(GVariant* v, const std::string& signature, Value& elements);

// The elements of an array of variable-size elements, made fit to be read one by one: an array from
// another process that holds many small elements is checked once and read as trusted; RPC_E_INVALID_DATA
// when that check finds it malformed.
HRESULT readableElements(Codec& codec, GVariant* elements, Value& readable);

// The block of fixed-size elements an array holds (null and 0 for none); RPC_E_INVALID_DATA when its bytes
// are not a whole number of them.
HRESULT blockOf(GVariant* elements, std::size_t size, const void*& block, std::size_t& count);

template <class T>
HRESULT getElements(Codec& codec, GVariant* elements, T* items) {
    if constexpr (bulkWire<T>) {
        const void* block = nullptr;
        std::size_t count = 0;
        const HRESULT hr = blockOf(elements, sizeof(T), block, count);
        if (SUCCEEDED(hr) && count)
            std::memcpy(items, block, count * sizeof(T));
        return hr;
    }
    if constexpr (convertedWire<T>) {
        using Element = typename Wire<T>::Element;
        const void* data = nullptr;
        std::size_t count = 0;
        const HRESULT hr = blockOf(elements, sizeof(Element), data, count);
        const auto* block = static_cast<const Element*>(data);
        for (std::size_t i = 0; i < count; ++i) {
            if constexpr (requires { Wire<T>::fits(block[i]); }) {
                if (!Wire<T>::fits(block[i]))
                    return RPC_E_INVALID_DATA;
            }
            items[i] = Wire<T>::fromElement(block[i]);
        }
        return hr;
    }
    Value readable;
    HRESULT hr = readableElements(codec, elements, readable);
    if (FAILED(hr))
        return hr;
    const std::size_t count = g_variant_n_children(readable.get());
    for (std::size_t i = 0; i < count; ++i) {
        Value item(g_variant_get_child_value(readable.get(), i));
        hr = Wire<T>::get(codec, item.get(), items[i]);
        if (FAILED(hr)) {
            clearItems(items, i);
            return hr;
        }
    }
    return S_OK;
}

// A count taken from an interface's size expression: a negative one is refused.
template <class N>
HRESULT sizeFrom(N n, std::size_t& count) {
    if constexpr (std::is_signed_v<N>) {
        if (n < 0)
            return E_INVALIDARG;
    }
    count = static_cast<std::size_t>(n);
    return S_OK;
}

// count value-initialized elements in CoTaskMemAlloc memory (never null when it succeeds).
template <class T>
HRESULT allocArray(std::size_t count, T*& items) {
    items = nullptr;
    if (count > SIZE_MAX / sizeof(T))
        return E_OUTOFMEMORY;
    void* block = CoTaskMemAlloc(count ? count * sizeof(T) : 1);
    if (!block)
        return E_OUTOFMEMORY;
    items = static_cast<T*>(block);
    for (std::size_t i = 0; i < count; ++i)
        new (&items[i]) T{};
    return S_OK;
}

// A new array in CoTaskMemAlloc memory (callee-allocated out arrays, arrays inside records).
template <class T>
HRESULT getArray(Codec& codec, GVariant* v, T*& items, std::size_t& count) {
    items = nullptr;
    count = 0;
    Value elements;
    HRESULT hr = arrayElements(v, arraySignature<T>(), elements);
    if (FAILED(hr) || !elements)
        return hr;
    const std::size_t n = g_variant_n_children(elements.get());
    // An empty array is a valid, non-null block.
    T* created = nullptr;
    hr = allocArray(n, created);
    if (FAILED(hr))
        return hr;
    hr = getElements(codec, elements.get(), created);
    if (FAILED(hr)) {
        for (std::size_t i = 0; i < n; ++i)
            created[i].~T();
        CoTaskMemFree(created);
        return hr;
    }
    items = created;
    count = n;
    return S_OK;
}

// Into the caller's array of count elements (arrays the caller allocated, whose elements hold nothing):
// the lengths must agree and null must meet null.
template <class T>
HRESULT getArrayInto(Codec& codec, GVariant* v, T* items, std::size_t count) {
    Value elements;
    const HRESULT hr = arrayElements(v, arraySignature<T>(), elements);
    if (FAILED(hr))
        return hr;
    if (!elements)
        return items ? RPC_E_INVALID_DATA : S_OK;
    if (!items || g_variant_n_children(elements.get()) != count)
        return RPC_E_INVALID_DATA;
    return getElements(codec, elements.get(), items);
}

} // namespace tessaly::com::remoting

namespace tessaly::com::remoting {

// [unique] pointers to one value: nothing for null, else the value in CoTaskMemAlloc memory.
template <class T>
std::string uniqueSignature() {
    return "m" + Wire<T>::signature();
}

template <class T>
HRESULT putUnique(Codec& codec, const T* value, Value& out) {
    if (!value) {
        out = Value(g_variant_new_maybe(G_VARIANT_TYPE(Wire<T>::signature().c_str()), nullptr));
        return S_OK;
    }
    Value inner;
    const HRESULT hr = Wire<T>::put(codec, *value, inner);
    if (SUCCEEDED(hr))
        out = Value(g_variant_new_maybe(nullptr, inner.get()));
    return hr;
}

template <class T>
void freeUnique(T*& value) {
    std::size_t one = value ? 1 : 0;
    freeArray(value, one);
}

template <class T>
HRESULT getUnique(Codec& codec, GVariant* v, T*& out) {
    out = nullptr;
    if (!hasType(v, uniqueSignature<T>()))
        return RPC_E_INVALID_DATA;
    const Value inner(g_variant_get_maybe(v));
    if (!inner)
        return S_OK;
    T* created = nullptr;
    HRESULT hr = allocArray(1, created);
    if (FAILED(hr))
        return hr;
    hr = Wire<T>::get(codec, inner.get(), *created);
    if (FAILED(hr)) {
        created->~T();
        CoTaskMemFree(created);
        return hr;
    }
    out = created;
    return S_OK;
}

} // namespace tessaly::com::remoting
