// A UTF-8 text of the answer into one of the caller's buffers, in the caller's code page.
#pragma once

#include <string_view>

namespace QVR::soap {

// Copies the text as it is into destination first (when it fits), then converts it through UTF-16 (fewer
// than 4095 units) into the code page, the terminator included, at most soapTextBufferSize bytes. A failure
// prints its message on the standard output: the UTF-8 copy stays after a failed measure, the buffer is
// emptied after a failed conversion. True when every character was represented; false also when a default
// character was put in (the converted text stays).
bool ConvertUtf8ToCodePage(char* destination, std::string_view utf8, unsigned codePage);

} // namespace QVR::soap
