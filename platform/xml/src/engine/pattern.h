// The default selection language: XPath syntax in which a name test matches the qualified name exactly as
// written in the document (its prefix text included), whatever namespace the name stands in.
#pragma once

#include <string>
#include <string_view>

namespace tessaly::xml::detail {

// The XPath 1.0 expression that selects what the pattern selects; a lexical error throws.
std::string patternToXPath(std::string_view pattern);

} // namespace tessaly::xml::detail
