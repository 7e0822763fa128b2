// The application id of the library: AppID\{appid} = "Kortaval" and AppID\Kortaval.DLL naming it. The key
// AppID itself is never removed.
#pragma once

#include "com/hresult.h"

namespace kortaval {

HRESULT RegisterAppId();
void UnregisterAppId();

} // namespace kortaval
