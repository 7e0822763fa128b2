// Messages of the transformer on this thread, collected for the error a failed transformation throws.
#pragma once

#include <string>

namespace tessaly::xml::detail {

std::string& transformMessages();
// A generic error handler of libxml2 and libxslt that appends to transformMessages().
void collectTransformMessage(void* context, const char* format, ...);

} // namespace tessaly::xml::detail
