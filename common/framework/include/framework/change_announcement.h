// Announcing a change of a document object to every object above it.
#pragma once

#include "XmlDom.h"
#include "com/bstr.h"
#include "com/variant.h"

namespace QVR {

// The walk of an object whose element is element and whose parent (given at creation) is parent: when the
// element's notifyafterchange (after) or notifybeforechange (before) converts to true, OnAfterChange or
// OnBeforeChange of IVarnoXBNotify on every object up the Parent chain that answers it. False when the
// element is missing, the switch is no boolean, or an object answers anything but S_OK.
bool AnnounceChange(IXMLDOMElement* element, IUnknown* parent, BSTR changeId, const VARIANT& value,
                    BOOL after);

} // namespace QVR
