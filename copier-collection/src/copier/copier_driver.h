// The driver object of a copier element: the class its `GUID` attribute names, made through that class's
// IVarnoXBClassFactory for the element itself, unnamed, under the given parent.
#pragma once

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/comptr.h"

namespace quellin {

// S_OK with the driver's interface riid; E_INVALIDARG when the element names no class, else the failure of
// the class object.
HRESULT CreateCopierDriver(IXMLDOMNode* copier, IUnknown* parent, REFIID riid, void** driver);

} // namespace quellin
