// The COM object of a document.
#pragma once

#include "xml/document.h"

#include "com/unknown.h"

namespace tessaly::xml::com {

HRESULT createDocumentObject(const Document& document, REFIID iid, void** out);

} // namespace tessaly::xml::com
