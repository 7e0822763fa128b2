// IEnumVARIANT: the enumerator behind a collection's _NewEnum.
#pragma once

#include "com/unknown.h"
#include "com/variant.h"

// Hands out a collection's elements as VARIANTs, in batches of the size asked for; each item
// received is the caller's own copy, to be freed with VariantClear.
struct IEnumVARIANT : IUnknown {
    virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** copy) = 0;

protected:
    ~IEnumVARIANT() = default;
};
TESSALY_DECLARE_IID(IEnumVARIANT, 0x00020404, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
