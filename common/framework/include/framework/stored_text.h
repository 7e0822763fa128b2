// The stored form of texts that the document keeps escaped: FTP account names and passwords, and the string
// values of properties. "%" becomes "%25" and "'" becomes "%27", then the text is escaped as a URL path
// segment, so a stored text holds no quote and can stand in an XPath literal as it is.
#pragma once

#include <string>
#include <string_view>

namespace QVR {

// The stored form of a UTF-8 text.
std::string EncodeStoredText(std::string_view text);

// The text a stored form stands for: every "%" followed by two hex digits becomes that byte.
std::string DecodeStoredText(std::string_view stored);

} // namespace QVR
