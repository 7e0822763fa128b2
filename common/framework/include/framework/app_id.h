// The application id of a server in the class database: AppID\{appid} = its name, and AppID\<module file
// name> whose value AppID names it. The key AppID itself is never removed.
#pragma once

#include <string_view>

#include "com/guid.h"
#include "com/hresult.h"

namespace QVR {

// SELFREG_E_CLASS when a key or value cannot be written.
HRESULT RegisterAppId(REFGUID appId, std::string_view name, std::string_view moduleFileName);
void UnregisterAppId(REFGUID appId, std::string_view moduleFileName);

} // namespace QVR
