// Copies made natively that are exactly what a parse of the original's XML text would make, for the
// originals whose text says nothing more or less than their nodes.
#pragma once

#include <libxml/tree.h>

#include "marked_elements.h"
#include "parser.h"

namespace tessaly::xml::detail {

// Whether the XML text of node (an element or a document) parses, as loadXml does, into a copy of its
// nodes with adjacent text joined and ignorable white space dropped. False for text that would not parse
// (characters that are not XML characters) and for anything the text spells differently from the nodes:
// entity references, names whose prefix no declaration of the text binds, namespace declarations of the
// text that would bind other names, CDATA sections the writer splits, processing instructions a parser
// reads differently, a document type or an XML declaration.
struct CopyFindings {
    bool untidyText = false; // text a parse would join or drop: adjacent, empty or white space alone
    bool namespaces = false; // a node uses or declares a namespace
    MarkedElements marked;   // of the original
};

bool copiesAsParsed(xmlNodePtr node, CopyFindings& found);

// That copy: a new document holding a deep copy of node (of its children, for a document), its text tidied
// as a parse leaves it when untidyText, with its marked elements.
Parsed parsedCopy(xmlNodePtr node, bool preserveWhiteSpace, const CopyFindings& found);

} // namespace tessaly::xml::detail
