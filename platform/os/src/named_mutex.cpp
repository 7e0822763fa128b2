// A process-shared, robust, recursive pthread mutex in a small file mapped from the run folder. Mappings are
// kept for the life of the process (one per name): the kernel finds an owner's robust list entries there when
// that owner dies.

#include "os/named_mutex.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "com/handoff.h"
#include "object_names.h"
#include "os/error.h"
#include "os/unique_fd.h"

namespace tessaly::os {

namespace {

constexpr std::uint32_t kMagic = 0x544D5458; // "TMTX"

struct Layout {
    std::uint32_t magic;
    std::uint32_t reserved;
    pthread_mutex_t mutex;
};

void check(int rc, const char* what) {
    if (rc != 0)
        throwErrno(rc, what);
}

void initialise(Layout* layout) {
    pthread_mutexattr_t attr;
    check(pthread_mutexattr_init(&attr), "pthread_mutexattr_init");
    check(pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED), "pthread_mutexattr_setpshared");
    check(pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST), "pthread_mutexattr_setrobust");
    check(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE), "pthread_mutexattr_settype");
    const int rc = pthread_mutex_init(&layout->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    check(rc, "pthread_mutex_init");
    __atomic_store_n(&layout->magic, kMagic, __ATOMIC_RELEASE);
}

// Maps the object file, initialising it under a file lock when no process did so yet.
Layout* mapMutex(const std::filesystem::path& path, std::string_view name) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        throwErrno(errno, "cannot open the mutex " + std::string(name));
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            throwErrno(errno, "flock");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throwErrno(errno, "fstat");
    if (static_cast<std::size_t>(st.st_size) < sizeof(Layout) && ::ftruncate(fd.get(), sizeof(Layout)) != 0)
        throwErrno(errno, "ftruncate");
    void* memory = ::mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (memory == MAP_FAILED)
        throwErrno(errno, "mmap");
    auto* layout = static_cast<Layout*>(memory);
    // A creator that died before it finished leaves the magic unset: initialise again.
    if (__atomic_load_n(&layout->magic, __ATOMIC_ACQUIRE) != kMagic)
        initialise(layout);
    ::flock(fd.get(), LOCK_UN);
    return layout;
}

} // namespace

struct NamedMutex::Shared {
    Layout* layout;
};

NamedMutex::NamedMutex(std::string_view name) : name_(name) {
    // One mapping per object file: a name may stand for another file under another data root.
    const std::string path = detail::objectPath("mutex", name).string();
    // Never destroyed: a mutex may still be released on another thread while the process ends.
    static std::mutex& lock = *new std::mutex;
    static std::map<std::string, Shared>& mapped = *new std::map<std::string, Shared>;
    std::lock_guard guard(lock);
    auto it = mapped.find(path);
    if (it == mapped.end())
        it = mapped.emplace(path, Shared{mapMutex(path, name)}).first;
    shared_ = &it->second;
}

WaitResult NamedMutex::wait(Timeout timeout) {
    pthread_mutex_t* mutex = &shared_->layout->mutex;
    int rc = 0;
    if (timeout == kInfinite) {
        rc = pthread_mutex_lock(mutex);
    } else {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        const auto ms = std::max<std::int64_t>(timeout.count(), 0);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += (ms % 1000) * 1000000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
        tessaly::com::lockingUnseen(mutex);
        rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
        tessaly::com::lockedUnseen(mutex, rc == 0 || rc == EOWNERDEAD);
    }
    switch (rc) {
    case 0:
        return WaitResult::Signaled;
    case EOWNERDEAD:
        check(pthread_mutex_consistent(mutex), "pthread_mutex_consistent");
        return WaitResult::Abandoned;
    case ETIMEDOUT:
        return WaitResult::TimedOut;
    default:
        throwErrno(rc, "cannot wait for the mutex " + name_);
    }
}

void NamedMutex::release() {
    const int rc = pthread_mutex_unlock(&shared_->layout->mutex);
    if (rc == EPERM)
        throw OsError(HRESULT_FROM_WIN32(ERROR_NOT_OWNER),
                      "the mutex " + name_ + " is not owned by this thread");
    check(rc, "pthread_mutex_unlock");
}

} // namespace tessaly::os
