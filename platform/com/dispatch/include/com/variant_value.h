// Typed access to a VARIANT whose type is known: reading a C++ value out of it and storing one into it.
#pragma once

#include <type_traits>

#include "com/dispatch.h"

namespace tessaly::dispatch {

// True only for pointers whose target, with const and volatile removed, is IUnknown or derives
// from it. BSTR and SAFEARRAY* are pointers too but fail the second test. The interface must be a
// complete type wherever this is used, because std::is_base_of needs its definition.
template <class T>
inline constexpr bool isInterfacePointer =
    std::is_pointer_v<T>&& std::is_base_of_v<IUnknown, std::remove_cv_t<std::remove_pointer_t<T>>>;

// A number of the variant's own type (v.vt), converted to T.
template <class T>
T numberOf(const VARIANT& v) {
    // The tag picks the union member and T only shapes the result, so the cast may lose part of
    // the value: VT_I2 holding -1 gives -1 as a LONG, while VT_R8 holding 2.7 gives 2.
    switch (v.vt) {
    case VT_I1:
        return static_cast<T>(v.cVal);
    case VT_UI1:
        return static_cast<T>(v.bVal);
    case VT_I2:
        return static_cast<T>(v.iVal);
    case VT_UI2:
        return static_cast<T>(v.uiVal);
    case VT_BOOL:
        return static_cast<T>(v.boolVal);
    case VT_I4:
        return static_cast<T>(v.lVal);
    case VT_UI4:
        return static_cast<T>(v.ulVal);
    case VT_INT:
        return static_cast<T>(v.intVal);
    case VT_UINT:
        return static_cast<T>(v.uintVal);
    case VT_ERROR:
        return static_cast<T>(v.scode);
    case VT_I8:
        return static_cast<T>(v.llVal);
    case VT_UI8:
        return static_cast<T>(v.ullVal);
    case VT_R4:
        return static_cast<T>(v.fltVal);
    case VT_R8:
        return static_cast<T>(v.dblVal);
    case VT_DATE:
        return static_cast<T>(v.date);
    // Non-numeric tags, VT_EMPTY among them, read as zero. A pure [out] parameter, which starts
    // empty in the frame, therefore enters the call as 0.
    default:
        return T{};
    }
}

// The value of v as T, without taking ownership. Interface pointers are read as stored (the caller has made
// sure the pointer is one of T's interface).
template <class T>
T valueOf(const VARIANT& v) {
    // A bitwise copy: strings and references inside it are still those of v, so only one of the
    // two may be cleared.
    if constexpr (std::is_same_v<T, VARIANT>) {
        return v;
    } else if constexpr (std::is_same_v<T, BSTR>) {
        return v.vt == VT_BSTR ? v.bstrVal : nullptr;
    } else if constexpr (std::is_same_v<T, SAFEARRAY*>) {
        // A bit test, not an equality, because the element type sits in the low bits: VT_ARRAY |
        // VT_BSTR must pass.
        return (v.vt & VT_ARRAY) ? v.parray : nullptr;
    } else if constexpr (std::is_same_v<T, DECIMAL>) {
        return v.vt == VT_DECIMAL ? v.decVal : DECIMAL{};
    } else if constexpr (std::is_same_v<T, CY>) {
        return v.vt == VT_CY ? v.cyVal : CY{};
    } else if constexpr (isInterfacePointer<T>) {
        // The detour through void* leaves the address unchanged. coerceInterface stored the exact
        // pointer that QueryInterface returned for the parameter's interface, so this cast merely
        // gives it back its type.
        return (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) ? static_cast<T>(static_cast<void*>(v.punkVal))
                                                           : nullptr;
    } else {
        // The condition depends on T, so it fires only when an unsupported type is instantiated.
        static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "no VARIANT form for this type");
        return numberOf<T>(v);
    }
}

// Stores value into v (which holds nothing that needs freeing) as type vt; v takes over the ownership of
// strings, arrays, interface references and variants.
template <class T>
void storeValue(VARIANT& v, VARTYPE vt, T value) {
    // A VARIANT brings its own tag, so vt is ignored here.
    if constexpr (std::is_same_v<T, VARIANT>) {
        v = value;
        return;
    } else {
        v.vt = vt;
        if constexpr (std::is_same_v<T, BSTR>) {
            v.bstrVal = value;
        } else if constexpr (std::is_same_v<T, SAFEARRAY*>) {
            v.parray = value;
        } else if constexpr (std::is_same_v<T, DECIMAL>) {
            v.decVal = value;
            // DECIMAL overlays the whole VARIANT, tag included, so the assignment above overwrote
            // vt and it has to be set again.
            v.vt = vt;
        } else if constexpr (std::is_same_v<T, CY>) {
            v.cyVal = value;
        } else if constexpr (isInterfacePointer<T>) {
            // The static type decides: pointers derived from IDispatch keep the requested tag, and
            // others are stored as VT_UNKNOWN whatever vt says, so that the tag matches the member
            // written.
            if constexpr (std::is_base_of_v<IDispatch, std::remove_pointer_t<T>>) {
                v.pdispVal = value;
            } else {
                v.punkVal = value;
                v.vt = VT_UNKNOWN;
            }
        } else {
            static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "no VARIANT form for this type");
            // Must mirror the cases of numberOf, which reads the value back by the same tag.
            // Values are narrowed without a range check: 300 stored as VT_UI1 becomes 44.
            switch (vt) {
            case VT_I1:
                v.cVal = static_cast<CHAR>(value);
                break;
            case VT_UI1:
                v.bVal = static_cast<BYTE>(value);
                break;
            case VT_I2:
                v.iVal = static_cast<SHORT>(value);
                break;
            case VT_UI2:
                v.uiVal = static_cast<USHORT>(value);
                break;
            case VT_BOOL:
                v.boolVal = static_cast<VARIANT_BOOL>(value);
                break;
            case VT_UI4:
                v.ulVal = static_cast<ULONG>(value);
                break;
            case VT_INT:
                v.intVal = static_cast<INT>(value);
                break;
            case VT_UINT:
                v.uintVal = static_cast<UINT>(value);
                break;
            case VT_ERROR:
                v.scode = static_cast<SCODE>(value);
                break;
            case VT_I8:
                v.llVal = static_cast<LONGLONG>(value);
                break;
            case VT_UI8:
                v.ullVal = static_cast<ULONGLONG>(value);
                break;
            case VT_R4:
                v.fltVal = static_cast<FLOAT>(value);
                break;
            case VT_R8:
                v.dblVal = static_cast<DOUBLE>(value);
                break;
            case VT_DATE:
                v.date = static_cast<DATE>(value);
                break;
            // Serves VT_I4 itself and tags not listed above; those are relabelled VT_I4 so that
            // tag and union member agree.
            default:
                v.vt = VT_I4;
                v.lVal = static_cast<LONG>(value);
                break;
            }
        }
    }
}

} // namespace tessaly::dispatch
