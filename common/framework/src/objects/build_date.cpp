/*
 * Answers with the day this source file itself was compiled.
 */
#include "framework/build_date.h"

namespace QVR {

const char* BuildDate() noexcept {
    return __DATE__;
}

} // namespace QVR
