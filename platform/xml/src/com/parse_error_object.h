// IXMLDOMParseError over what the last load found.
#pragma once

#include "XmlDom.h"
#include "xml/parse_error.h"

namespace tessaly::xml::com {

HRESULT createParseError(const ParseError& error, IXMLDOMParseError** out);

} // namespace tessaly::xml::com
