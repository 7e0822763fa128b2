// The profile creation helpers report without a class identifier, under IVarnoXBProfiles.
#pragma once

#include "XBSDKLib.h"
#include "errors/error_reporter.h"

namespace ulvenic {

using CreationReport = QVR::CVarnoXBErrReporter<void, &GUID_NULL, &IID_IVarnoXBProfiles>;

} // namespace ulvenic
