// IUnknown: reference counting and interface navigation, the base of every interface.
#pragma once

#include "com/guid.h"
#include "com/hresult.h"
#include "com/types.h"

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
