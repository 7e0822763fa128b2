// The task allocator: memory handed across an interface and freed by the receiver.
#pragma once

#include <string_view>

#include "com/types.h"

LPVOID CoTaskMemAlloc(SIZE_T bytes);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes);
void CoTaskMemFree(LPVOID block);

namespace tessaly::com {

// A copy of the text with its terminator in the task allocator's memory, for the receiver to free; null
// when there is no memory.
LPOLESTR taskMemCopy(std::u16string_view text);

} // namespace tessaly::com
