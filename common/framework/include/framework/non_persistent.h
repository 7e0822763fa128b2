// What a document keeps out of its saved form: the texts in and below elements marked persist='false' (but
// the content of elements named "default"), and the elements marked removeonsave='true' with their subtrees.
#pragma once

#include "XmlDom.h"
#include "com/stream.h"

namespace QVR {

// Strips the subtree of node in one pass over the engine's nodes: an element in or below one marked
// persist='false' (a mark on an ancestor of node counts too), not named "default" and holding text, loses
// all its content; an element marked removeonsave='true' leaves its parent, but for the document element,
// which stays. Engine failures throw ComError.
void StripNonPersistent(IXMLDOMNode* node);

// Writes to stream what saving a document would write after StripNonPersistent on it, in one pass over
// element's own nodes, which stay as they are: with copy, the document is a new one holding a copy of element
// made as a parse of the element's text makes it (white space alone dropped); without, the document whose
// element element is. False, with nothing written, where that document must be made and stripped first (see
// tessaly::xml::saveFiltered). Failures of the engine or the stream throw ComError.
bool WriteWithoutNonPersistent(IXMLDOMNode* element, bool copy, IStream* stream);

} // namespace QVR
