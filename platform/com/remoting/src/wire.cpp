/*
 * Translates COM values into GLib variants and back, for calls that travel over D-Bus. A VARIANT
 * goes out as its type number beside a payload; withMember turns the number into the typed member,
 * and that member's Wire specialisation writes or reads it. Arrays take the same path through
 * withElements, so VARIANTs and arrays can nest. The Codec handed down carries the shared state:
 * the peer, the interface table and the flag for borrowed memory. Decoders here check a value's
 * GVariant type before unpacking it, since g_variant_get requires a matching format. Null pointers
 * travel as an empty maybe, distinct from empty text or an empty array.
 */
#include "com/remoting/wire.h"

#include <gio/gio.h>

#include <bit>
#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include "com/dispatch.h"
#include "com/guidtext.h"
#include "com/handoff.h"
#include "reusedblock.h"

namespace tessaly::com::remoting {
namespace {

// The payload of VT_EMPTY and VT_NULL.
struct Nothing {};

} // namespace

template <>
struct Wire<Nothing> {
    static std::string signature() { return "()"; }
    static HRESULT put(Codec&, const Nothing&, Value& out) {
        out = Value(g_variant_new_tuple(nullptr, 0));
        return S_OK;
    }
    static HRESULT get(Codec&, GVariant* v, Nothing&) {
        return hasType(v, signature()) ? S_OK : RPC_E_INVALID_DATA;
    }
    static void clear(Nothing&) {}
};

namespace {

// Calls op with the member of v that holds a value of type vt; DISP_E_BADVARTYPE for a type that does
// not travel.
template <class Op>
HRESULT withMember(VARIANT& v, VARTYPE vt, Op&& op) {
    // The comparison takes in all the flag bits, so VT_ARRAY | VT_BYREF does not match and ends in
    // the default case below.
    if ((vt & ~VT_TYPEMASK) == VT_ARRAY)
        return op(v.parray);
    // Lives only for this call, so op must not keep the address of the member it gets for VT_EMPTY
    // or VT_NULL.
    Nothing nothing;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return op(nothing);
    case VT_I1:
        return op(v.cVal);
    case VT_UI1:
        return op(v.bVal);
    case VT_I2:
        return op(v.iVal);
    case VT_BOOL:
        return op(v.boolVal);
    case VT_UI2:
        return op(v.uiVal);
    case VT_I4:
        return op(v.lVal);
    case VT_INT:
        return op(v.intVal);
    case VT_ERROR:
        return op(v.scode);
    case VT_UI4:
        return op(v.ulVal);
    case VT_UINT:
        return op(v.uintVal);
    case VT_I8:
        return op(v.llVal);
    case VT_UI8:
        return op(v.ullVal);
    case VT_R4:
        return op(v.fltVal);
    case VT_R8:
        return op(v.dblVal);
    case VT_DATE:
        return op(v.date);
    case VT_CY:
        return op(v.cyVal);
    case VT_DECIMAL:
        return op(v.decVal);
    case VT_BSTR:
        return op(v.bstrVal);
    case VT_UNKNOWN:
        return op(v.punkVal);
    case VT_DISPATCH:
        return op(v.pdispVal);
    default:
        return DISP_E_BADVARTYPE;
    }
}

// The const_cast lets one withMember serve both directions; put takes the member as const, so the
// value is not written.
HRESULT putPayload(Codec& codec, const VARIANT& value, Value& out) {
    return withMember(const_cast<VARIANT&>(value), value.vt, [&](auto& member) {
        return Wire<std::remove_cvref_t<decltype(member)>>::put(codec, member, out);
    });
}

// Decodes payload as a value of type vt into out, which is empty before and holds the value after.
HRESULT getPayload(Codec& codec, VARTYPE vt, GVariant* payload, VARIANT& out) {
    const HRESULT hr = withMember(out, vt, [&](auto& member) {
        return Wire<std::remove_cvref_t<decltype(member)>>::get(codec, payload, member);
    });
    // out.vt is still VT_EMPTY here, so clearing out after a failure frees nothing. The type
    // number came with the message, so one that does not travel means bad data rather than a bad
    // argument.
    if (FAILED(hr))
        return hr == DISP_E_BADVARTYPE ? RPC_E_INVALID_DATA : hr;
    // Set only after decoding: a DECIMAL shares its first two bytes with vt, so storing decVal
    // overwrites whatever stood there.
    out.vt = vt;
    // The array carries its own element type, which may differ from the one in vt: VT_ARRAY |
    // VT_I4 around an array of BSTR is refused, since readers of the VARIANT would take the
    // pointers for integers. A null array has nothing to compare.
    if ((vt & VT_ARRAY) && out.parray) {
        VARTYPE element = VT_EMPTY;
        SafeArrayGetVartype(out.parray, &element);
        if (element != (vt & VT_TYPEMASK)) {
            VariantClear(&out);
            return RPC_E_INVALID_DATA;
        }
    }
    return S_OK;
}

// The data of a SAFEARRAY, locked while held.
class ArrayData {
public:
    // Does not own the array, which must outlive this object. When the lock fails, data_ stays
    // null and element() returns null.
    explicit ArrayData(SAFEARRAY* psa) : psa_(psa) {
        void* data = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(psa_, &data)))
            data_ = static_cast<BYTE*>(data);
    }
    // A copy would unlock the array a second time.
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;
    ~ArrayData() {
        if (data_)
            SafeArrayUnaccessData(psa_);
    }
    BYTE* element(std::size_t i) const { return data_ ? data_ + i * psa_->cbElements : nullptr; }

private:
    SAFEARRAY* psa_;
    BYTE* data_ = nullptr;
};

// Calls op with a null pointer of the type a SAFEARRAY of vt holds its elements as; DISP_E_BADVARTYPE for
// a type that has no arrays.
template <class Op>
HRESULT withElements(VARTYPE vt, Op&& op) {
    // Handled here because withMember knows no VT_VARIANT: a VARIANT is an element of arrays but
    // not a plain member of another VARIANT.
    if (vt == VT_VARIANT)
        return op(static_cast<VARIANT*>(nullptr));
    // Without this, an element type with VT_ARRAY set would reach withMember and be taken for an
    // array of SAFEARRAY pointers.
    if (vt & ~VT_TYPEMASK)
        return DISP_E_BADVARTYPE;
    // Serves only to let withMember pick the member's type; its contents are not read. The null
    // pointer handed to op likewise carries just a type and must not be dereferenced.
    VARIANT none{};
    return withMember(none, vt, [&](auto& member) -> HRESULT {
        using Element = std::remove_cvref_t<decltype(member)>;
        if constexpr (std::is_same_v<Element, Nothing>)
            return DISP_E_BADVARTYPE;
        else
            return op(static_cast<Element*>(nullptr));
    });
}

// GLib checks the framing offsets of an untrusted array of variable-size elements up to each element it is
// asked for, again for each one: reading n elements costs some n * n / 2 offset reads. Its normal-form
// check reads every byte once, at about the cost of 40 of those reads (measured on 2.74), and an array in
// normal form can then be read as trusted. The check is made where it is the cheaper of the two.
constexpr std::size_t kOffsetReadsPerCheckedByte = 40;

} // namespace

HRESULT readableElements(Codec& codec, GVariant* elements, Value& readable) {
    readable = Value(g_variant_ref(elements));
    // Only what came from another process is untrusted; a value handed over within the process is read as it
    // is.
    if (codec.peer.empty())
        return S_OK;
    // For 1,000 elements in 5,000 bytes, 500 * 1,000 = 500,000 offset reads stand against 40 *
    // 5,000 = 200,000, so the check is made. For 100 elements in 1,000 bytes it is 5,000 against
    // 40,000, and the array is read as it stands.
    const std::size_t count = g_variant_n_children(elements);
    if (count / 2 * count < kOffsetReadsPerCheckedByte * g_variant_get_size(elements))
        return S_OK;
    // The check counts nesting from where the array lies in its message, as reading it would, and refuses a
    // variant nested deeper than reading it allows. The trusted copy counts from itself again, but holds
    // nothing deeper than was checked, nor does any array read from it and checked in turn.
    if (!g_variant_is_normal_form(elements))
        return RPC_E_INVALID_DATA;
    // Shares the serialised bytes instead of copying them out. TRUE marks the new value as
    // trusted, which is right only because the normal-form check has just passed. The new value
    // holds its own reference to the bytes, so the local one is dropped.
    GBytes* bytes = g_variant_get_data_as_bytes(elements);
    readable = Value(g_variant_new_from_bytes(g_variant_get_type(elements), bytes, TRUE));
    g_bytes_unref(bytes);
    return S_OK;
}

// Lends the elements of a fixed-size array as one block without copying. The block belongs to
// elements and is valid only while that lives; size must be the element's serialised size and not
// zero.
HRESULT blockOf(GVariant* elements, std::size_t size, const void*& block, std::size_t& count) {
    const gsize bytes = g_variant_get_size(elements);
    // With a size of 4, 12 bytes give a count of 3, while 10 bytes leave a remainder of 2 and are
    // refused before GLib is asked for a block it could not divide.
    if (bytes % size)
        return RPC_E_INVALID_DATA;
    gsize n = 0;
    block = g_variant_get_fixed_array(elements, &n, size);
    count = n;
    return S_OK;
}

// Counts 16-bit units, not bytes, and goes through bytes so that neither pointer needs alignment.
// The bytes 41 00 become 00 41.
void swapUnits(const void* from, std::size_t units, void* to) {
    const auto* in = static_cast<const BYTE*>(from);
    auto* out = static_cast<BYTE*>(to);
    for (std::size_t i = 0; i < units; ++i) {
        // Saved before the first write, so from and to may be the same memory.
        const BYTE low = in[2 * i];
        out[2 * i] = in[2 * i + 1];
        out[2 * i + 1] = low;
    }
}

namespace {

// The bytes as a maybe-ay: the bytes' own memory when the codec lends, else a copy.
Value maybeBytes(Codec& codec, const void* data, std::size_t size, bool present) {
    // Nothing has no child to infer a type from, so the type is named here; below, the null type
    // lets GLib take it from bytes.
    if (!present)
        return Value(g_variant_new_maybe(G_VARIANT_TYPE_BYTESTRING, nullptr));
    GVariant* bytes = nullptr;
    // Raising the flag tells the codec's owner that the result points into data. No free function
    // is given, so data must stay alive and unchanged for as long as the value is used.
    if (codec.lent) {
        *codec.lent = true;
        bytes = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, data, size, TRUE, nullptr, nullptr);
    } else {
        bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1);
    }
    return Value(g_variant_new_maybe(nullptr, bytes));
}

// UTF-16LE bytes of the text: as maybeBytes on little-endian hosts; on others each unit swapped once, into
// memory the value owns.
Value maybeUnits(Codec& codec, std::u16string_view units, bool present) {
    if constexpr (std::endian::native == std::endian::little) {
        return maybeBytes(codec, units.data(), units.size() * 2, present);
    } else {
        if (!present)
            return Value(g_variant_new_maybe(G_VARIANT_TYPE_BYTESTRING, nullptr));
        // The buffer passes to the GVariant, which calls g_free on it with its last reference.
        // Nothing is borrowed from the caller on this path, so codec.lent is left alone.
        auto* swapped = static_cast<char16_t*>(g_malloc(units.size() * 2));
        swapUnits(units.data(), units.size(), swapped);
        GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, swapped, units.size() * 2, TRUE,
                                                  g_free, swapped);
        return Value(g_variant_new_maybe(nullptr, bytes));
    }
}

// The bytes of a maybe-ay: S_OK with present false for nothing.
HRESULT bytesOf(GVariant* v, Value& bytes, bool& present) {
    if (!hasType(v, "may"))
        return RPC_E_INVALID_DATA;
    bytes = Value(g_variant_get_maybe(v));
    present = static_cast<bool>(bytes);
    return S_OK;
}

// The UTF-16LE bytes of a maybe-ay, checked to hold whole units.
HRESULT unitBytesOf(GVariant* v, Value& bytes, const BYTE*& data, std::size_t& units, bool& present) {
    HRESULT hr = bytesOf(v, bytes, present);
    if (FAILED(hr) || !present)
        return hr;
    gsize size = 0;
    data = static_cast<const BYTE*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
    // Five bytes would be two units and a half; rounding down would silently drop the last byte.
    if (size % 2)
        return RPC_E_INVALID_DATA;
    units = size / 2;
    return S_OK;
}

// Copies units of UTF-16LE bytes into host order at out, in one pass.
void copyUnits(const BYTE* data, std::size_t units, OLECHAR* out) {
    // Empty content may come with a null data pointer, which memcpy does not accept even for a
    // length of zero.
    if (units == 0)
        return;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(out, data, units * 2);
    else
        swapUnits(data, units, out);
}

} // namespace

// Returns a serialised copy of value that also holds keep: both the bytes and keep are released
// when the last reference to those bytes goes.
Value keeping(Value value, std::shared_ptr<void> keep) {
    struct Held {
        BlockLease bytes;
        std::shared_ptr<void> keep;
    };
    const gsize size = g_variant_get_size(value.get());
    auto* held = new Held{BlockLease::take(size), std::move(keep)};
    void* data = held->bytes.data();
    // Serialised once, straight into the bytes the value travels in.
    g_variant_store(value.get(), data);
    // The last reference may go on another thread, GDBus's own once the bytes were sent.
    handOff(held);
    // The free function takes held back before deleting it, the counterpart of the hand-off above.
    // That comes after the last write to the block, so nothing may write to data from here on.
    GBytes* bytes = g_bytes_new_with_free_func(
        data, size,
        [](gpointer p) {
            takeOver(p);
            delete static_cast<Held*>(p);
        },
        held);
    // Trusted because the bytes were serialised from a valid value a moment ago. After the unref
    // below, kept is what holds them.
    Value kept(g_variant_new_from_bytes(g_variant_get_type(value.get()), bytes, TRUE));
    g_bytes_unref(bytes);
    return kept;
}

// Makes reference point into storage without copying, so storage must outlive it and keep its
// type. With VT_I4 in storage, reference becomes VT_I4 | VT_BYREF with the address of
// storage.lVal. VT_VARIANT refers to the whole VARIANT, whatever it holds.
HRESULT referTo(VARIANT& storage, VARTYPE vt, VARIANT& reference) {
    if (vt == VT_VARIANT) {
        reference.vt = VT_VARIANT | VT_BYREF;
        reference.pvarVal = &storage;
        return S_OK;
    }
    if (storage.vt != vt)
        return DISP_E_TYPEMISMATCH;
    return withMember(storage, vt, [&](auto& member) -> HRESULT {
        // The member here would be withMember's local, whose address is dead once the call
        // returns.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, Nothing>) {
            return DISP_E_BADVARTYPE;
        } else {
            reference.vt = vt | VT_BYREF;
            reference.byref = &member;
            return S_OK;
        }
    });
}

// Moves value into what reference points to. On success value is left VT_EMPTY, as its contents
// now belong to the target; on failure the caller still owns it and the target is untouched.
HRESULT storeThrough(const VARIANT& reference, VARIANT& value) {
    const VARTYPE vt = reference.vt & ~VT_BYREF;
    if (vt == VT_VARIANT) {
        // The old contents are released first, then value is copied bit by bit. Emptying value
        // afterwards leaves one owner for its string, array or interface.
        VariantClear(reference.pvarVal);
        *reference.pvarVal = value;
        value.vt = VT_EMPTY;
        return S_OK;
    }
    // Converted in place before the target is touched, so a value that cannot be converted leaves
    // the old contents intact.
    if (value.vt != vt) {
        const HRESULT hr = VariantChangeType(&value, &value, 0, vt);
        if (FAILED(hr))
            return DISP_E_TYPEMISMATCH;
    }
    return withMember(value, vt, [&](auto& member) -> HRESULT {
        using Member = std::remove_cvref_t<decltype(member)>;
        if constexpr (std::is_same_v<Member, Nothing>) {
            return DISP_E_BADVARTYPE;
        } else {
            // What the reference held goes, with what it owns.
            auto* target = static_cast<Member*>(reference.byref);
            // The old value is moved into a temporary VARIANT of the same type so that
            // VariantClear can release it in the way that type needs. The lambda is compiled for
            // every member type, hence the test that lets only the matching one assign.
            VARIANT was{};
            withMember(was, vt, [&](auto& old) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(old)>, Member>)
                    old = *target;
                return S_OK;
            });
            // Set after the member is filled in, since a DECIMAL covers vt as well.
            was.vt = vt;
            VariantClear(&was);
            *target = member;
            value.vt = VT_EMPTY;
            return S_OK;
        }
    });
}

// Accepts a null v and a malformed signature by returning false; the signature is checked first
// because G_VARIANT_TYPE expects a valid type string.
bool hasType(GVariant* v, const std::string& signature) {
    return v && g_variant_type_string_is_valid(signature.c_str()) &&
           g_variant_is_of_type(v, G_VARIANT_TYPE(signature.c_str()));
}

// Travels as its 64-bit count of ten-thousandths, so 1.5 is sent as 15000 and no rounding occurs.
HRESULT Wire<CY>::put(Codec& codec, const CY& value, Value& out) {
    return Wire<LONGLONG>::put(codec, value.int64, out);
}

HRESULT Wire<CY>::get(Codec& codec, GVariant* v, CY& out) {
    return Wire<LONGLONG>::get(codec, v, out.int64);
}

HRESULT Wire<DECIMAL>::put(Codec&, const DECIMAL& value, Value& out) {
    // The number is the 96-bit integer in Hi32 and Lo64, divided by ten to the power of scale: 1.5
    // goes out as scale 1, sign 0, high part 0 and low part 15.
    out = Value(g_variant_new("(yyut)", value.scale, value.sign, value.Hi32, value.Lo64));
    return S_OK;
}

HRESULT Wire<DECIMAL>::get(Codec&, GVariant* v, DECIMAL& out) {
    if (!hasType(v, signature()))
        return RPC_E_INVALID_DATA;
    // Unpacked into a separate Element so that out changes only once the fields have passed fits.
    Element element{};
    g_variant_get(v, "(yyut)", &element.scale, &element.sign, &element.hi, &element.lo);
    if (!fits(element))
        return RPC_E_INVALID_DATA;
    out = fromElement(element);
    return S_OK;
}

HRESULT Wire<GUID>::put(Codec&, const GUID& value, Value& out) {
    // The tail is a floating reference, which the "@ay" in the next call takes over, so it is not
    // released here. Sending the first three fields as integers leaves their byte order to
    // GVariant.
    GVariant* tail = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.Data4, sizeof value.Data4, 1);
    out = Value(g_variant_new("(uqq@ay)", value.Data1, value.Data2, value.Data3, tail));
    return S_OK;
}

HRESULT Wire<GUID>::get(Codec&, GVariant* v, GUID& out) {
    if (!hasType(v, signature()))
        return RPC_E_INVALID_DATA;
    Value tail;
    GVariant* bytes = nullptr;
    g_variant_get(v, "(uqq@ay)", &out.Data1, &out.Data2, &out.Data3, &bytes);
    tail = Value(bytes);
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(tail.get(), &size, 1);
    // The type ay does not fix a length, so the eight bytes must be counted before the copy. The
    // first three fields of out are already written by now; out counts only on S_OK.
    if (size != sizeof out.Data4)
        return RPC_E_INVALID_DATA;
    std::memcpy(out.Data4, data, size);
    return S_OK;
}

// A null BSTR goes out as nothing and an empty one as zero bytes, so the receiver can tell them
// apart.
HRESULT Wire<BSTR>::put(Codec& codec, const BSTR& value, Value& out) {
    out = maybeUnits(codec, view(value), value != nullptr);
    return S_OK;
}

HRESULT Wire<BSTR>::get(Codec&, GVariant* v, BSTR& out) {
    out = nullptr;
    Value bytes;
    const BYTE* data = nullptr;
    std::size_t units = 0;
    bool present = false;
    const HRESULT hr = unitBytesOf(v, bytes, data, units, present);
    if (FAILED(hr) || !present)
        return hr;
    // Keeps the byte length within a UINT: 2,147,483,647 units double to 4,294,967,294, and one
    // more would wrap to 0.
    if (units > UINT_MAX / 2)
        return E_OUTOFMEMORY;
    if constexpr (std::endian::native == std::endian::little) {
        out = SysAllocStringByteLen(reinterpret_cast<const char*>(data), static_cast<UINT>(units * 2));
    } else {
        // A null source reserves the string and its terminator without filling it, so the units
        // are swapped straight into place.
        out = SysAllocStringLen(nullptr, static_cast<UINT>(units));
        if (out)
            copyUnits(data, units, out);
    }
    return out ? S_OK : E_OUTOFMEMORY;
}

// Reset to null so that clearing twice is harmless; SysFreeString ignores null.
void Wire<BSTR>::clear(BSTR& value) {
    SysFreeString(value);
    value = nullptr;
}

HRESULT Wire<VARIANT>::put(Codec& codec, const VARIANT& value, Value& out) {
    // A pointer into this process means nothing to the receiver.
    if (value.vt & VT_BYREF)
        return DISP_E_BADVARTYPE;
    Value payload;
    const HRESULT hr = putPayload(codec, value, payload);
    if (FAILED(hr))
        return hr;
    // The type number is needed beside the payload because types can share a payload form:
    // VT_EMPTY and VT_NULL both send (), and only the number tells them apart.
    out = Value(g_variant_new("(qv)", value.vt, payload.get()));
    return S_OK;
}

HRESULT Wire<VARIANT>::get(Codec& codec, GVariant* v, VARIANT& out) {
    // Done before any check, so the caller can clear out whatever the result.
    VariantInit(&out);
    if (!hasType(v, signature()))
        return RPC_E_INVALID_DATA;
    guint16 vt = VT_EMPTY;
    GVariant* inner = nullptr;
    g_variant_get(v, "(qv)", &vt, &inner);
    const Value payload(inner);
    return getPayload(codec, vt, payload.get(), out);
}

void Wire<VARIANT>::clear(VARIANT& value) {
    VariantClear(&value);
}

// Sends a one-dimensional array as element type, lower bound and items; the length is not sent,
// since the items give it. A null array goes out as nothing.
HRESULT Wire<SAFEARRAY*>::put(Codec& codec, SAFEARRAY* const& value, Value& out) {
    if (!value) {
        out = Value(g_variant_new_maybe(G_VARIANT_TYPE("(qiv)"), nullptr));
        return S_OK;
    }
    VARTYPE vt = VT_EMPTY;
    HRESULT hr = SafeArrayGetVartype(value, &vt);
    if (FAILED(hr))
        return hr;
    if (SafeArrayGetDim(value) != 1)
        return DISP_E_BADVARTYPE;
    Value items;
    hr = withElements(vt, [&](auto* none) -> HRESULT {
        using Element = std::remove_pointer_t<decltype(none)>;
        // The data is about to be read as an array of Element, so a different stride would
        // misplace the second element and those after it.
        if (value->cbElements != sizeof(Element))
            return DISP_E_BADVARTYPE;
        const ArrayData data(value);
        return putItems(codec, reinterpret_cast<const Element*>(data.element(0)),
                        value->rgsabound[0].cElements, items);
    });
    if (FAILED(hr))
        return hr;
    GVariant* array = g_variant_new("(qiv)", vt, value->rgsabound[0].lLbound, items.get());
    out = Value(g_variant_new_maybe(nullptr, array));
    return S_OK;
}

// Builds the array in full before handing it over: out is null unless decoding succeeded, and
// stays null with S_OK when nothing was sent.
HRESULT Wire<SAFEARRAY*>::get(Codec& codec, GVariant* v, SAFEARRAY*& out) {
    out = nullptr;
    if (!hasType(v, signature()))
        return RPC_E_INVALID_DATA;
    const Value array(g_variant_get_maybe(v));
    if (!array)
        return S_OK;
    guint16 vt = VT_EMPTY;
    gint32 lower = 0;
    GVariant* inner = nullptr;
    g_variant_get(array.get(), "(qiv)", &vt, &lower, &inner);
    const Value items(inner);
    const HRESULT hr = withElements(vt, [&](auto* none) -> HRESULT {
        using Element = std::remove_pointer_t<decltype(none)>;
        // vt and the items arrive separately, so the items are compared with the type that vt
        // calls for before an array is allocated.
        if (!hasType(items.get(), "a" + Wire<Element>::signature()))
            return RPC_E_INVALID_DATA;
        const std::size_t count = g_variant_n_children(items.get());
        if (count > std::numeric_limits<ULONG>::max())
            return RPC_E_INVALID_DATA;
        // The new array's data starts zeroed, so if decoding stops halfway, SafeArrayDestroy finds
        // null in the elements not yet reached and releases those already filled.
        SAFEARRAY* created = SafeArrayCreateVector(vt, lower, static_cast<ULONG>(count));
        if (!created)
            return E_OUTOFMEMORY;
        HRESULT got = created->cbElements == sizeof(Element) ? S_OK : RPC_E_INVALID_DATA;
        if (SUCCEEDED(got)) {
            const ArrayData data(created);
            got = getElements(codec, items.get(), reinterpret_cast<Element*>(data.element(0)));
        }
        // Destroyed once its data is no longer locked.
        if (FAILED(got)) {
            SafeArrayDestroy(created);
            return got;
        }
        out = created;
        return S_OK;
    });
    // An element type without arrays was named by the message, so it is reported as invalid data,
    // just as getPayload does.
    return hr == DISP_E_BADVARTYPE ? RPC_E_INVALID_DATA : hr;
}

void Wire<SAFEARRAY*>::clear(SAFEARRAY*& value) {
    if (value)
        SafeArrayDestroy(value);
    value = nullptr;
}

std::string interfaceSignature() {
    return "m(sos)";
}

// Sends an interface pointer as a bus name, an object path and an interface id, all obtained from
// exportObject. A null pointer goes out as nothing and needs no codec.objects.
HRESULT putInterface(Codec& codec, IUnknown* object, REFIID riid, Value& out) {
    if (!object) {
        out = Value(g_variant_new_maybe(G_VARIANT_TYPE("(sos)"), nullptr));
        return S_OK;
    }
    if (!codec.objects)
        return E_NOINTERFACE;
    ObjectRef ref;
    const HRESULT hr = codec.objects->exportObject(object, riid, std::string(codec.peer), ref);
    if (FAILED(hr))
        return hr;
    // Checked before packing because g_variant_new requires a valid path for "o" and does not
    // report a bad one as an error the caller could return.
    if (!g_dbus_is_name(ref.bus.c_str()) || !g_variant_is_object_path(ref.path.c_str()))
        return E_UNEXPECTED;
    Value reference(g_variant_new("(sos)", ref.bus.c_str(), ref.path.c_str(), formatGuid(ref.iid).c_str()));
    // Ties ref.keep to the life of the serialised reference rather than to this call.
    if (ref.keep)
        reference = keeping(std::move(reference), ref.keep);
    out = Value(g_variant_new_maybe(nullptr, reference.get()));
    return S_OK;
}

HRESULT getInterface(Codec& codec, GVariant* v, REFIID riid, void** ppv) {
    *ppv = nullptr;
    // Malformed content is reported before a missing codec.objects is, so the error does not
    // depend on whether interfaces can be imported. Nothing gives S_OK with a null pointer.
    if (!hasType(v, interfaceSignature()))
        return RPC_E_INVALID_DATA;
    const Value reference(g_variant_get_maybe(v));
    if (!reference)
        return S_OK;
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    const gchar* iid = nullptr;
    // The "&" forms lend strings that belong to reference, which must therefore stay alive until
    // the import below. The path needs no check of its own: GVariant hands out only valid paths
    // for "o".
    g_variant_get(reference.get(), "(&s&o&s)", &bus, &path, &iid);
    const auto parsed = parseGuid(std::string_view(iid));
    if (!parsed || !g_dbus_is_name(bus))
        return RPC_E_INVALID_DATA;
    if (!codec.objects)
        return E_NOINTERFACE;
    return codec.objects->importObject(ObjectRef{bus, path, *parsed}, riid, ppv);
}

std::string stringSignature() {
    return "may";
}

// The terminator is not sent. If the codec lends, text itself becomes the payload and must outlive
// the value.
HRESULT putString(Codec& codec, const char* text, Value& out) {
    out = maybeBytes(codec, text, text ? std::strlen(text) : 0, text != nullptr);
    return S_OK;
}

HRESULT getString(GVariant* v, char*& out) {
    out = nullptr;
    Value bytes;
    bool present = false;
    const HRESULT hr = bytesOf(v, bytes, present);
    if (FAILED(hr) || !present)
        return hr;
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(bytes.get(), &size, 1);
    // Four bytes "ab", zero, "c" would read back as just "ab", so a zero inside the text is
    // refused instead of cutting it short.
    if (size && std::memchr(data, 0, size))
        return RPC_E_INVALID_DATA;
    // One byte more for the terminator, so empty text still yields an allocated string, unlike
    // null. The caller releases it with CoTaskMemFree.
    out = static_cast<char*>(CoTaskMemAlloc(size + 1));
    if (!out)
        return E_OUTOFMEMORY;
    if (size)
        std::memcpy(out, data, size);
    out[size] = '\0';
    return S_OK;
}

HRESULT putString(Codec& codec, const OLECHAR* text, Value& out) {
    out = maybeUnits(codec, text ? std::u16string_view(text) : std::u16string_view(), text != nullptr);
    return S_OK;
}

HRESULT getString(GVariant* v, OLECHAR*& out) {
    out = nullptr;
    Value bytes;
    const BYTE* data = nullptr;
    std::size_t units = 0;
    bool present = false;
    const HRESULT hr = unitBytesOf(v, bytes, data, units, present);
    if (FAILED(hr) || !present)
        return hr;
    auto* text = static_cast<OLECHAR*>(CoTaskMemAlloc((units + 1) * sizeof(OLECHAR)));
    if (!text)
        return E_OUTOFMEMORY;
    copyUnits(data, units, text);
    text[units] = u'\0';
    // Searches whole units, since a single zero byte is normal here: "A" is 41 00. The range stops
    // before the terminator just written, and a BSTR, which stores its length, has no such check.
    if (std::char_traits<char16_t>::find(text, units, u'\0')) {
        CoTaskMemFree(text);
        return RPC_E_INVALID_DATA;
    }
    out = text;
    return S_OK;
}

// signature names the whole maybe type, as g_variant_get_maybe requires. For nothing, the result
// is S_OK with elements empty, which callers must tell apart from an array of no elements.
HRESULT arrayElements(GVariant* v, const std::string& signature, Value& elements) {
    if (!hasType(v, signature))
        return RPC_E_INVALID_DATA;
    elements = Value(g_variant_get_maybe(v));
    return S_OK;
}

} // namespace tessaly::com::remoting
