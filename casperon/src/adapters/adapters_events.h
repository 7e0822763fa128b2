// CProxy_IVarnoXBAdaptersEvents<T>: the adapter collection's connection point for _IVarnoXBAdaptersEvents.
// Advised sinks are held as they come (cookies from 1), not in the global interface table.
#pragma once

#include <array>
#include <string_view>

#include "XBSDKLib.h"
#include "com/comvariant.h"
#include "com/connectionpointimpl.h"
#include "com/dispatch.h"

namespace casperon {

template <class T>
class CProxy_IVarnoXBAdaptersEvents : public IConnectionPointImpl<T, &DIID__IVarnoXBAdaptersEvents> {
public:
    // Every sink in the order of its cookie; a sink's result is ignored, so a failing sink stops no other.
    void Fire_OnAdapterStatusChange(std::u16string_view adapterId, QvrAdapterStatus status,
                                    const VARIANT& data) {
        std::array<CComVariant, 3> arguments{CComVariant(data), CComVariant(static_cast<int>(status)),
                                             CComVariant(CComBSTR(adapterId))};
        DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
        for (int i = 0; i < this->m_vec.GetSize(); ++i) {
            CComPtr<IDispatch> sink;
            if (IUnknown* held = this->m_vec.GetAt(i);
                held && SUCCEEDED(held->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink))))
                sink->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                             nullptr);
        }
    }

protected:
    ~CProxy_IVarnoXBAdaptersEvents() = default;
};

} // namespace casperon
