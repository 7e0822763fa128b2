// "rpc_alloc_count": loaded with LD_PRELOAD, counts the heap allocations of the process it is loaded into
// (every malloc, calloc, realloc and aligned allocation, on any thread); rpc_bench reads the count through
// tessaly_allocations() to give each row its allocations per call.
#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

unsigned long long tessaly_allocations();
void* memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<unsigned long long> allocations{0};

void* counted(void* block) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

} // namespace

extern "C" {

unsigned long long tessaly_allocations() {
    return allocations.load(std::memory_order_relaxed);
}

void* malloc(std::size_t size) {
    return counted(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) {
    return counted(__libc_calloc(count, size));
}

void* realloc(void* block, std::size_t size) {
    return counted(__libc_realloc(block, size));
}

void* memalign(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    void* const p = __libc_memalign(alignment, size);
    if (p == nullptr && size != 0)
        return ENOMEM;
    *block = counted(p);
    return 0;
}

} // extern "C"
