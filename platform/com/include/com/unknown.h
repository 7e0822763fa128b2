// IUnknown: reference counting and interface navigation, the base of every interface.
#pragma once

#include <cstdint>

#include "com/guid.h"
#include "com/hresult.h"

using ULONG = std::uint32_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using UINT = unsigned int;
using INT = int;
using BOOL = int;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LCID = DWORD;
using LANGID = WORD;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// The identity of an interface as a compile-time constant of its C++ type: __uuidof(I) is IID of I.
template <class I>
struct InterfaceId;
#define __uuidof(I) (::InterfaceId<I>::value)

#define TESSALY_DECLARE_IID(I, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)                                   \
    template <>                                                                                              \
    struct InterfaceId<I> {                                                                                  \
        static constexpr GUID value{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};                           \
    };                                                                                                       \
    inline constexpr const IID& IID_##I = InterfaceId<I>::value

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    template <class Q>
    HRESULT QueryInterface(Q** pp) {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }

protected:
    ~IUnknown() = default;
};
TESSALY_DECLARE_IID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
