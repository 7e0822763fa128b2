// The notify-on-load walk: after a load, and on the copy about to be saved, every element that names a class
// in its GUID attribute gets that class's document object, which is told of the load or the save.
#pragma once

#include "XBSDKInternal.h"
#include "XmlDom.h"
#include "com/comptr.h"

namespace QVR {

// The element's object bound to the element itself, with the application object (found from walker) as
// parent: S_OK with it, S_FALSE when the element gets none or the object does not answer IVarnoXBNotify.
HRESULT CreateNotifyOnLoadObject(IUnknown* walker, IXMLDOMNode* node, IVarnoXBNotify** object);

// Whether an element in the subtree of node names a class whose object the walk below would create (the
// walk's objects aside, which may add more).
bool NamesAnyClass(IXMLDOMNode* node);

// Walks the subtree of node on the engine's nodes, objects before their children and the children of each
// element by their priority attribute (its leading decimal number, 0 without one; document order among
// equals). Only elements that name a class become DOM objects, and the document is unlocked while their
// objects run. The first failure ends the whole walk and is the answer.
HRESULT ApplyNotifyOnLoad(IUnknown* walker, IXMLDOMNode* node, BOOL save);

} // namespace QVR
