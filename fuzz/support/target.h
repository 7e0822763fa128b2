// What every fuzz target uses: its two entry points, a check whose failure ends the run as a crash (so that
// libFuzzer keeps the input), and the way out for a target that cannot run on this machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// One input; the answer is 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional: runs once before the first input.
extern "C" [[gnu::weak]] int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace tessaly::fuzz {

[[noreturn]] void checkFailed(const char* condition, std::string_view what, const char* file, int line);
// Ends the process with 77, which CTest reports as skipped.
[[noreturn]] void cannotRunHere(std::string_view why);

} // namespace tessaly::fuzz

// Aborts with the condition and what it means when the condition does not hold.
#define FUZZ_CHECK(condition, what)                                                                          \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::tessaly::fuzz::checkFailed(#condition, (what), __FILE__, __LINE__);                            \
    } while (false)
