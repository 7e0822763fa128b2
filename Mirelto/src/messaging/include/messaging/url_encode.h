// The encoding of form values.
#pragma once

#include <string>
#include <string_view>

namespace QVR {

// The value escaped so that it stands as itself in a form body: "%" and "'" too, and every byte outside
// the letters, the digits and "-._~" (so "&", "=", "+", "#" and "?" as well). An empty text stays empty.
std::string UrlEncodeString(std::string_view text);

} // namespace QVR
