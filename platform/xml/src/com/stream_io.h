// Whole reads and writes of IStreams.
#pragma once

#include <string>
#include <string_view>

#include "com/stream.h"

namespace tessaly::xml::com {

// Reads from the current position to the end; a failing stream throws its HRESULT.
std::string readAll(IStream* stream);
void writeAll(IStream* stream, std::string_view bytes);

} // namespace tessaly::xml::com
