#include "com/bstr.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "com/sanitizers.h"

namespace {

// A BSTR points just past a 32-bit byte count and is followed by a NUL character.
constexpr std::size_t prefix = sizeof(std::uint32_t);

// The sanitizers see every block freed and taken again only when the blocks go back to the heap.
constexpr bool kCaching = !tessaly::com::kAddressSanitizer && !tessaly::com::kThreadSanitizer;

// Large freed blocks a thread keeps for its next large strings, so that a large string made and freed on
// every call does not take fresh memory from the system each time. Sanitizer builds keep none, so that a
// string used after it was freed is caught.
class FreedBlocks {
public:
    static constexpr std::size_t kFrom = 32 * 1024;
    static constexpr std::size_t kHeld = 4;
    static constexpr std::size_t kHeldBytes = 1024 * 1024;

    // A kept block of at least size bytes, and not more than twice that; null when none is.
    char* take(std::size_t size) {
        for (std::size_t i = 0; i < count_; ++i) {
            const std::size_t usable = malloc_usable_size(blocks_[i]);
            if (usable >= size && usable / 2 <= size) {
                char* block = blocks_[i];
                bytes_ -= usable;
                blocks_[i] = blocks_[--count_];
                return block;
            }
        }
        return nullptr;
    }
    // Whether block is kept.
    bool keep(char* block) {
        const std::size_t usable = malloc_usable_size(block);
        if (closed_ || usable < kFrom || count_ == kHeld || bytes_ + usable > kHeldBytes)
            return false;
        blocks_[count_++] = block;
        bytes_ += usable;
        return true;
    }
    // Frees what is kept as the thread ends; strings freed later are not kept.
    void close() {
        closed_ = true;
        while (count_)
            std::free(blocks_[--count_]);
        bytes_ = 0;
    }

private:
    char* blocks_[kHeld] = {};
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
    bool closed_ = false;
};

// Trivially destroyed, so that strings freed while the thread's other objects go still find it.
thread_local FreedBlocks freedBlocks;

struct ClosesFreedBlocks {
    ClosesFreedBlocks() = default;
    ClosesFreedBlocks(const ClosesFreedBlocks&) = delete;
    ClosesFreedBlocks& operator=(const ClosesFreedBlocks&) = delete;
    ~ClosesFreedBlocks() { freedBlocks.close(); }
};

// The thread's kept blocks, closed as the thread ends.
FreedBlocks& freed() {
    thread_local ClosesFreedBlocks closes;
    static_cast<void>(closes);
    return freedBlocks;
}

char* newBlock(std::size_t size) {
    if (kCaching && size >= FreedBlocks::kFrom)
        if (char* kept = freed().take(size))
            return kept;
    return static_cast<char*>(std::malloc(size));
}

BSTR allocBytes(const void* data, std::size_t bytes) {
    if (bytes > std::numeric_limits<std::uint32_t>::max() - prefix - sizeof(OLECHAR))
        return nullptr;
    char* block = newBlock(prefix + bytes + sizeof(OLECHAR) + 1);
    if (!block)
        return nullptr;
    const auto count = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &count, prefix);
    if (data)
        std::memcpy(block + prefix, data, bytes);
    else
        std::memset(block + prefix, 0, bytes);
    std::memset(block + prefix + bytes, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(block + prefix);
}

char* blockOf(BSTR bstr) {
    return reinterpret_cast<char*>(bstr) - prefix;
}

} // namespace

BSTR SysAllocString(const OLECHAR* text) {
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
    return allocBytes(text, std::size_t(len) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* text, UINT len) {
    return allocBytes(text, len);
}

BOOL SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT len) {
    if (!bstr)
        return FALSE;
    BSTR copy = SysAllocStringLen(text, len);
    if (!copy)
        return FALSE;
    SysFreeString(*bstr);
    *bstr = copy;
    return TRUE;
}

BOOL SysReAllocString(BSTR* bstr, const OLECHAR* text) {
    if (!text)
        return SysReAllocStringLen(bstr, nullptr, 0);
    return SysReAllocStringLen(bstr, text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR bstr) {
    if (!bstr)
        return;
    char* block = blockOf(bstr);
    if (kCaching && SysStringByteLen(bstr) >= FreedBlocks::kFrom && freed().keep(block))
        return;
    std::free(block);
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr)
        return 0;
    std::uint32_t count;
    std::memcpy(&count, blockOf(bstr), prefix);
    return count;
}

UINT SysStringLen(BSTR bstr) {
    return SysStringByteLen(bstr) / sizeof(OLECHAR);
}

namespace tessaly::com {

BSTR allocBstr(std::u16string_view text) {
    return allocBytes(text.data(), text.size() * sizeof(OLECHAR));
}

BSTR allocBstr(std::string_view utf8) {
    return allocBstr(std::u16string_view(toUtf16(utf8)));
}

} // namespace tessaly::com
