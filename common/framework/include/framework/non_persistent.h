// What a document keeps out of its saved form: the texts in and below elements marked persist='false' (but
// the content of elements named "default"), and the elements marked removeonsave='true' with their subtrees.
#pragma once

#include "XmlDom.h"
#include "com/stream.h"

namespace QVR {

// Strips the subtree of node in one pass over the engine's nodes: an element in or below one marked
// persist='false' (a mark on an ancestor of node counts too), not named "default" and holding text, loses
// all its content; an element marked removeonsave='true' leaves its parent. Engine failures throw
// ComError.
void StripNonPersistent(IXMLDOMNode* node);

// Writes to stream what saving a new document holding a copy of element (made as a parse of the element's
// text makes it, white space alone dropped) would write after StripNonPersistent on that copy, in one pass
// over element's own nodes, which stay as they are. False, with nothing written, where the copy must be made
// first (see tessaly::xml::saveFiltered). Failures of the engine or the stream throw ComError.
bool WriteWithoutNonPersistent(IXMLDOMNode* element, IStream* stream);

} // namespace QVR
