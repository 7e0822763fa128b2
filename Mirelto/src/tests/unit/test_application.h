// An application object of the unit tests: the configuration bag (its PingTimeOut, or no value at all) and
// the registry of named objects; and a copier collection that keeps the status changes announced to it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "com/comptr.h"

namespace mirelto::testing {

struct TestApplicationState {
    std::optional<unsigned> pingTimeOut;
    std::map<std::u16string, CComPtr<IDispatch>> registered;
};

// A new application object over the state, which the caller keeps.
CComPtr<IVarnoCasperon> MakeTestApplication(TestApplicationState& state);

// A collection that answers _IVarnoXBInternalCopiersEvents and notes each call as "<ip> <status>".
CComPtr<IDispatch> MakeAnnouncedCollection(std::vector<std::string>& calls);

} // namespace mirelto::testing
