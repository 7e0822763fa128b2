// Attributes of qvr.config's elements, read and written beside its single values.
#pragma once

#include <string>
#include <string_view>

namespace quarrine {

// value := the attribute of the element (an XPath below the root), else its built-in default ("true" for
// enable and saveAlways of profileUpdate, empty for every other), also when the file or the element is
// missing or the file does not parse. Always true.
bool ReadConfigAttribute(std::string_view element, std::string_view attribute, std::string& value);
// Sets the attribute of the element and saves the file; false, and nothing written, when the file or the
// element is missing, the file does not parse or the name is no attribute name.
bool WriteConfigAttribute(std::string_view element, std::string_view attribute, std::string_view value);

} // namespace quarrine
