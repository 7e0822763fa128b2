// The driver object of a copier element: the class its `GUID` attribute names, made through that class's
// IVarnoXBClassFactory for the element itself, unnamed, under the given parent.
#pragma once

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/comptr.h"

namespace quellin {

// S_OK with the driver; E_INVALIDARG when the element names no class, else the class object's failure.
HRESULT CreateCopierDriver(IXMLDOMNode* copier, IUnknown* parent, IVarnoXBCopier** driver);

} // namespace quellin
