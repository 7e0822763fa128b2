// Parsing text or bytes into a libxml2 document, the way the DOM loads: the declaration kept as a
// processing instruction, white-space-only text dropped, no external entities and no network.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "marked_elements.h"
#include "xml/parse_error.h"

namespace tessaly::xml::detail {

struct FreeDoc {
    void operator()(xmlDocPtr d) const noexcept { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, FreeDoc>;

struct Parsed {
    DocPtr doc; // null on failure
    ParseError error;
    MarkedElements marked; // of doc
};

// Why a parse refuses a namespace declaration, written in a start tag, that binds prefix (null: the default
// namespace) to uri, with the parser's code for it; no reason when it is accepted.
struct NamespaceRefusal {
    int code = XML_NS_ERR_XML_NAMESPACE;
    std::string reason;
};
NamespaceRefusal namespaceRefusal(const xmlChar* prefix, const xmlChar* uri);

// decoded: the bytes are UTF-8 text whose declaration's encoding is not to be applied.
Parsed parse(std::string_view bytes, bool decoded, bool preserveWhiteSpace);

} // namespace tessaly::xml::detail
