/*
 * Reads a whole file into memory through POSIX calls and turns failures into Io errors that name
 * the path and the system's reason. The descriptor is closed on every way out, including the
 * exceptions.
 */
#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "xml/error.h"

namespace tessaly::xml::detail {

namespace {

// Takes errno by value, so that the close during unwinding cannot change the reason reported.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw Error(Errc::Io, what + " " + path.string() + ": " + std::strerror(error));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const noexcept { return fd_; }
    // Leaves -1 behind, which the destructor skips; the caller then has to close the descriptor.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace

std::string readFile(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        fail("cannot open", path, errno);
    }
    std::string bytes;
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is tried again.
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read", path, errno);
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

} // namespace tessaly::xml::detail
