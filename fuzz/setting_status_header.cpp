// Fuzz target: the setting status header of a copier's reply to a form post, any bytes as its value. The
// status is the signed decimal number at its start (after blanks), clamped to 32 bits, and 0 without one:
// what the C library's strtoll reads of it (a NUL byte ends the number for both), clamped.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "senders/form_post.h"
#include "support/target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    const long long read = std::strtoll(value.c_str(), nullptr, 10);
    const long long expected =
        std::clamp<long long>(read, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max());
    FUZZ_CHECK(QVR::detail::SettingStatus(value) == expected, "another number than the C library reads");
    FUZZ_CHECK(QVR::detail::SettingStatus(std::nullopt) == 0, "a status without the header");
    return 0;
}
