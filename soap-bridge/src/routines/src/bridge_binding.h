// Fenmarro, loaded from the installation folder at the first call of one of its functions.
#pragma once

#include <string>

#include "os/library.h"

namespace QVR::detail {

inline constexpr const char* bridgeFileName = "libFenmarro.so";

tessaly::os::DelayLoadedLibrary& Bridge();

template <class Function>
Function* BridgeFunction(const std::string& name) {
    return Bridge().function<Function>(name);
}

} // namespace QVR::detail
