// The settings file that the two desktop programs start from, as Quarrine carries it: its own, shorter copy.
#pragma once

#include <string>

namespace quarrine {

// The text of the built-in qvr.config (UTF-8, with its declaration); its single values are the settings'
// built-in defaults.
std::string QvrConfigTemplate();

} // namespace quarrine
