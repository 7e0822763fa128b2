// The reports of the profile creation helpers: without a class identifier, under IVarnoXBProfiles. A step
// that fails reports its own message first and its closing message after it, in one chain.
#pragma once

#include "XBSDKLib.h"
#include "errors/report.h"

namespace ulvenic {

class CreationReport {
public:
    // Starts a chain with the message.
    static HRESULT ReportError(HRESULT hr) { return QVR::ReportError(hr, GUID_NULL, IID_IVarnoXBProfiles); }
    // Adds the message to the chain that the thread holds.
    static HRESULT ReportErrorAfter(HRESULT hr);
};

} // namespace ulvenic
