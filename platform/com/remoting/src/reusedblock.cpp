#include "reusedblock.h"

#include <glib.h>
#include <sanitizer/asan_interface.h>

#include <atomic>
#include <bit>
#include <new>
#include <utility>

namespace tessaly::com::remoting {

// A header and the bytes after it, in one allocation. Its holders are the thread that keeps it (for a kept
// block) and the lease out on it.
struct BlockLease::Block {
    std::atomic<unsigned> holders{1};
    std::size_t capacity;

    explicit Block(std::size_t size) : capacity(size) {}
};

namespace {

using Block = BlockLease::Block;

constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kHeader = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;

char* bytesOf(Block* block) {
    return reinterpret_cast<char*>(block) + kHeader;
}

Block* make(std::size_t capacity) {
    return new (g_malloc(kHeader + capacity)) Block(capacity);
}

// Drops one holder: the last one frees the block.
void drop(Block* block) {
    if (block->holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    ASAN_UNPOISON_MEMORY_REGION(bytesOf(block), block->capacity);
    block->~Block();
    g_free(block);
}

// The block a thread keeps, let go as the thread ends (after the lease out on it, if one still is).
struct Kept {
    Block* block = nullptr;
    Kept() = default;
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    ~Kept() {
        if (block)
            drop(std::exchange(block, nullptr));
    }
};

} // namespace

BlockLease BlockLease::take(std::size_t size) {
    if (size >= kReusedFrom && size <= kKeptUpTo) {
        thread_local Kept kept;
        // One holder left is this thread: what the last lease's bytes went to has let them go.
        if (!kept.block || kept.block->holders.load(std::memory_order_acquire) == 1) {
            if (kept.block && kept.block->capacity < size) {
                drop(kept.block);
                kept.block = nullptr;
            }
            if (!kept.block)
                kept.block = make(std::bit_ceil(size));
            kept.block->holders.fetch_add(1, std::memory_order_relaxed);
            // Only the bytes asked for may be touched until the lease ends.
            ASAN_POISON_MEMORY_REGION(bytesOf(kept.block), kept.block->capacity);
            ASAN_UNPOISON_MEMORY_REGION(bytesOf(kept.block), size);
            return BlockLease(kept.block);
        }
    }
    return BlockLease(make(size));
}

BlockLease::~BlockLease() {
    if (!block_)
        return;
    // A kept block at rest may not be read or written until the thread takes it again.
    ASAN_POISON_MEMORY_REGION(bytesOf(block_), block_->capacity);
    drop(block_);
}

void* BlockLease::data() const {
    return bytesOf(block_);
}

} // namespace tessaly::com::remoting
