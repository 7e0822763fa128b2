// The remoting layer as the runtime reaches it.
#pragma once

#include "com/runtime.h"

namespace tessaly::com::detail {

// The remoting layer's hooks. With load, its library is loaded when it has not installed them yet; null
// when it is not loaded (or cannot be).
const RemotingHooks* remotingHooks(bool load);

} // namespace tessaly::com::detail
