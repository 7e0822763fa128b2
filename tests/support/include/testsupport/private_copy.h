// A program that runs as a copy of itself in a private folder, so that the files it writes beside itself
// (such as casperon.config) are its own while other programs run from the build's folder.
#pragma once

#include <optional>

namespace tessaly::testing {

// In the program as built: makes the copy, runs it with the same arguments (it finds the build's libraries
// through the library path) and answers its exit code. In the copy: nothing, and the program goes on.
std::optional<int> runAsPrivateCopy(int argc, char** argv);

} // namespace tessaly::testing
