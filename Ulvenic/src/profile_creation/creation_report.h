// The reports of the profile creation helpers: without a class identifier, under IVarnoXBProfiles. A step
// that fails reports its own message first and its closing message after it, in one chain.
#pragma once

#include <utility>

#include "XBSDKLib.h"
#include "com/comptr.h"
#include "com/errorinfo.h"
#include "errors/report.h"

namespace ulvenic {

class CreationReport {
public:
    // Starts a chain with the message.
    static HRESULT ReportError(HRESULT hr) { return QVR::ReportError(hr, GUID_NULL, IID_IVarnoXBProfiles); }
    // Adds the message, with its inserts, to the chain that the thread holds.
    template <class... Inserts>
    static HRESULT ReportErrorAfter(HRESULT hr, Inserts&&... inserts) {
        return QVR::ReportErrorAfter({ChainHolder(), IID_IVarnoXBProfiles}, hr, GUID_NULL,
                                     IID_IVarnoXBProfiles, std::forward<Inserts>(inserts)...);
    }

private:
    // The helpers as the object whose earlier reports a chain goes on from.
    static IUnknown* ChainHolder();
};

// Keeps the thread's error information through the DOM calls of its scope, which replace it.
class KeptErrorInfo {
public:
    KeptErrorInfo() { GetErrorInfo(0, &info_); }
    ~KeptErrorInfo() { SetErrorInfo(0, info_); }
    KeptErrorInfo(const KeptErrorInfo&) = delete;
    KeptErrorInfo& operator=(const KeptErrorInfo&) = delete;

private:
    CComPtr<IErrorInfo> info_;
};

} // namespace ulvenic
