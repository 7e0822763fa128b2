// Parsing text or bytes into a libxml2 document, the way the DOM loads: the declaration kept as a
// processing instruction, white-space-only text dropped, no external entities and no network.
#pragma once

#include <memory>
#include <string_view>

#include <libxml/tree.h>

#include "xml/parse_error.h"

namespace tessaly::xml::detail {

struct FreeDoc {
    void operator()(xmlDocPtr d) const noexcept { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, FreeDoc>;

struct Parsed {
    DocPtr doc; // null on failure
    ParseError error;
};

// decoded: the bytes are UTF-8 text whose declaration's encoding is not to be applied.
Parsed parse(std::string_view bytes, bool decoded, bool preserveWhiteSpace);

} // namespace tessaly::xml::detail
