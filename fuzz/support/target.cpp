#include "support/target.h"

#include <cstdio>
#include <cstdlib>

namespace tessaly::fuzz {

void checkFailed(const char* condition, std::string_view what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s: %.*s\n", file, line, condition,
                 static_cast<int>(what.size()), what.data());
    std::abort();
}

void cannotRunHere(std::string_view why) {
    std::fprintf(stderr, "SKIPPED: %.*s\n", static_cast<int>(why.size()), why.data());
    std::exit(77);
}

} // namespace tessaly::fuzz
