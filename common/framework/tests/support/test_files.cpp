/*
 * Writes a whole text to a file with a single write, and turns a failed open or a short write into
 * an exception.
 */
#include "test_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "os/unique_fd.h"

namespace QVR::testing {

void writeFile(const std::filesystem::path& path, const std::string& text) {
    const tessaly::os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace QVR::testing
