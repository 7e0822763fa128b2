// Keeping a copier profile's scan directory instruction in step with its properties.
#pragma once

#include <string_view>

#include "XmlDom.h"

namespace ulvenic {

// Rewrites the token that the named property feeds in the directory instruction of the profile element:
// "hostid" writes the "h" token with the hostid value's text, "flow" the "f" token with the profile's flow id
// (the flow value's text, or for a LINKED flow the text of the value its reference selects). Another name
// changes nothing. False, writing nothing, without an element, when the property or the directory has no
// value, when the directory is no instruction before the change or would be none after it, or when a DOM
// call fails.
bool FixDirectoryToken(IXMLDOMNode* profile, std::u16string_view name);

} // namespace ulvenic
