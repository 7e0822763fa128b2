// The read-only stylesheet of a copier's properties: an XSLT 1.0 sheet that renders the properties document
// (PropertiesAsXML) as an HTML table under the copier's picture.
#pragma once

#include <string>
#include <string_view>

namespace QVR {

// The sheet with its four places filled: the logo's and the copier picture's URLs, the copier's name and
// address, each escaped for where it stands, so that any text shows as itself.
std::string FillPropertiesStylesheet(std::string_view logoUrl, std::string_view pictureUrl,
                                     std::string_view name, std::string_view address);

} // namespace QVR
