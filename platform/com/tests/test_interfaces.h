// Small interfaces for the template tests.
#pragma once

#include "com/unknown.h"

struct ICounter : IUnknown {
    virtual HRESULT Value(LONG* value) = 0;

protected:
    // Protected and not virtual: nobody can delete an object through the interface pointer, so its
    // lifetime runs through Release alone.
    ~ICounter() = default;
};
// The identifiers of the three interfaces differ only in their last byte, which must stay unique
// for queries to tell them apart.
TESSALY_DECLARE_IID(ICounter, 0x5A3F0C11, 0x2B6D, 0x4E8A, 0x9C, 0x41, 0x7D, 0x0E, 0x62, 0x18, 0xA4, 0x01);

struct INamed : IUnknown {
    virtual HRESULT Name(LONG* length) = 0;

protected:
    ~INamed() = default;
};
TESSALY_DECLARE_IID(INamed, 0x5A3F0C11, 0x2B6D, 0x4E8A, 0x9C, 0x41, 0x7D, 0x0E, 0x62, 0x18, 0xA4, 0x02);

// The outgoing interface of the connection-point tests.
struct ITicks : IUnknown {
    virtual HRESULT Tick(LONG n) = 0;

protected:
    ~ITicks() = default;
};
TESSALY_DECLARE_IID(ITicks, 0x5A3F0C11, 0x2B6D, 0x4E8A, 0x9C, 0x41, 0x7D, 0x0E, 0x62, 0x18, 0xA4, 0x03);
