// Between the DOM's COM objects and the engine's nodes, for code that works on the engine's nodes directly.
#pragma once

#include "com/unknown.h"
#include "xml/error.h"
#include "xml/node.h"

namespace tessaly::xml::com {

// The engine node behind a DOM object of this library; throws Error(InvalidArgument) for a null pointer or an
// object of another implementation.
Node engineNodeOf(IUnknown* object);
// A new DOM object for n answering iid (the interface of its kind); S_FALSE and null for a null node.
HRESULT wrapNode(Node n, REFIID iid, void** out);
// The HRESULT the DOM answers for an engine failure.
HRESULT hresultOf(Errc code);

} // namespace tessaly::xml::com
