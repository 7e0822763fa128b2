// ISupportErrorInfo for one interface.
#pragma once

#include "com/errorinfo.h"

// Reports rich error support for exactly one interface, fixed at compile time by the address of
// its IID.
template <const IID* piid>
class ISupportErrorInfoImpl : public ISupportErrorInfo {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == *piid ? S_OK : S_FALSE; }

protected:
    ~ISupportErrorInfoImpl() = default;
};
