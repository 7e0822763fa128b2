// How the profile collections make the object of one of their profiles.
#pragma once

#include "XBSDKLib.h"
#include "XmlDom.h"

namespace ulvenic {

enum class ProfileKind { Local, Copier };

// A new object of the kind's profile class, bound to the element at path below node, with the collection as
// its parent and not named. A failure is reported once more, with the collection class of the kind, as
// 0x82151027 (local) or 0x82151028 (copier), and answered: E_POINTER, E_INVALIDARG for a null path, the
// binding's failure, or 0x82150410 for a creation that gave no object.
HRESULT CreateProfileObject(ProfileKind kind, IUnknown* collection, IXMLDOMNode* node, BSTR path,
                            IVarnoXBProfile** profile);

} // namespace ulvenic
