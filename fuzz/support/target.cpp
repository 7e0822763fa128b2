#include "support/target.h"

#include <cstdio>
#include <cstdlib>

// The leak checker of the fuzz targets and their replays: libgsf leaks the directory entries it had read of a
// compound file that it then refuses as damaged; that is the library's, not a leak of this tree. Visible to
// the sanitizers' shared runtime (gcc's), which looks for it among the program's dynamic symbols.
extern "C" [[gnu::visibility("default")]] const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:gsf_infile_msole_new\n";
}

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
