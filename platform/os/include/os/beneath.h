// Paths resolved beneath a folder: neither "..", an absolute path, a symbolic link that points out (links are
// followed only while they stay inside) nor a /proc magic link leads out of the folder.
#pragma once

#include <string>
#include <string_view>

#include "os/unique_fd.h"

namespace tessaly::os {

// relative (names joined by "/"; empty for the folder itself) opened beneath the folder root with the open(2)
// flags; close-on-exec is added. On failure an empty descriptor, and error holds the errno (EXDEV when the
// path leads out of root).
UniqueFd openBeneath(const std::string& root, std::string_view relative, int flags, int& error);

// The folder that holds relative's last name, opened (O_PATH) beneath root, and that name, for the *at(2)
// calls that create, remove or rename it. An empty relative has no last name: EINVAL.
UniqueFd openParentBeneath(const std::string& root, std::string_view relative, std::string& name, int& error);

} // namespace tessaly::os
