// The HRESULTs of the session's result codes.
#pragma once

#include "com/hresult.h"

namespace pellwick {

// 0 S_OK; the agent's error-status values 1 to 5, the time-out 60, the library's failures 101 to 103 and the
// missing network 20002 their own codes; any other code itself when the system has a text for it, else
// 0x82150717.
HRESULT SnmpStatusToHResult(int status);

} // namespace pellwick
