// qvr.config: the product's settings file in the data folder, read one element at a time.
#pragma once

#include <string>
#include <string_view>

namespace QVR {

inline constexpr std::string_view qvrConfigName = "qvr.config";

// The built-in default of a setting, compared exactly; empty for a name it does not know.
std::string GetQvrConfigDefault(std::string_view name);
// value := the text of the node that key (an XPath below the root element) selects, also an empty one; the
// built-in default when the data folder, the file or the node is missing, or the file does not parse. The
// file is closed to other users and made writable for its owner first.
void ReadQvrConfigValue(std::string_view key, std::string& value);

} // namespace QVR
