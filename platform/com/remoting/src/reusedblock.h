// The memory a serialised call value is written into. Each thread keeps one block for its large values and
// writes the next one into it again once whatever held the last one let it go (GDBus may, on a thread of its
// own), so a thread's large calls do not take a fresh block from the heap and give it back every time.
#pragma once

#include <cstddef>

namespace tessaly::com::remoting {

class BlockLease {
public:
    // From this size on a value goes into the thread's block when that block is free.
    static constexpr std::size_t kReusedFrom = 64 * 1024;
    // A block larger than this is not kept.
    static constexpr std::size_t kKeptUpTo = 4 * 1024 * 1024;

    // size writable bytes, aligned for any value.
    static BlockLease take(std::size_t size);

    BlockLease(BlockLease&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    BlockLease& operator=(BlockLease&&) = delete;
    BlockLease(const BlockLease&) = delete;
    BlockLease& operator=(const BlockLease&) = delete;
    // Gives the bytes back, on any thread.
    ~BlockLease();

    void* data() const;

    struct Block;

private:
    explicit BlockLease(Block* block) : block_(block) {}
    Block* block_;
};

} // namespace tessaly::com::remoting
