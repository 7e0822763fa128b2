/*
 * Serves task memory from the C heap, asking for one byte when the size is zero so that a null
 * result means failure.
 */
#include "com/taskmem.h"

#include <cstdlib>
#include <string>

LPVOID CoTaskMemAlloc(SIZE_T bytes) {
    return std::malloc(bytes ? bytes : 1);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes) {
    // A zero size shrinks the block rather than freeing it.
    return std::realloc(block, bytes ? bytes : 1);
}

void CoTaskMemFree(LPVOID block) {
    std::free(block);
}

namespace tessaly::com {

LPOLESTR taskMemCopy(std::u16string_view text) {
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (copy) {
        std::char_traits<char16_t>::copy(copy, text.data(), text.size());
        copy[text.size()] = u'\0';
    }
    return copy;
}

} // namespace tessaly::com
