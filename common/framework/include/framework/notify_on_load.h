// The notify-on-load walk: after a load, and on the copy about to be saved, every element that names a class
// in its GUID attribute gets that class's document object, which is told of the load or the save.
#pragma once

#include <vector>

#include "XBSDKInternal.h"
#include "XmlDom.h"
#include "com/comptr.h"

namespace QVR {

struct NotifyOnLoadEntry {
    // The priority is the leading decimal number of the node's priority attribute, 0 without one.
    explicit NotifyOnLoadEntry(CComPtr<IXMLDOMNode> node);
    CComPtr<IXMLDOMNode> node;
    LONG priority;
};

// The nodes of the list, lowest priority first (document order among equals).
std::vector<NotifyOnLoadEntry> SortChildrenByPriority(IXMLDOMNodeList* children);

// The element's object bound to the element itself, with the application object (found from walker) as
// parent: S_OK with it, S_FALSE when the element gets none or the object does not answer IVarnoXBNotify.
HRESULT CreateNotifyOnLoadObject(IUnknown* walker, IXMLDOMNode* node, IVarnoXBNotify** object);

// Walks the subtree of node, objects before their children and children by priority; the first failure
// ends the whole walk and is the answer.
HRESULT ApplyNotifyOnLoad(IUnknown* walker, IXMLDOMNode* node, BOOL save);

} // namespace QVR
