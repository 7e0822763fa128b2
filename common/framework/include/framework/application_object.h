// The walk from a document object up its Parent properties to the application object.
#pragma once

#include "XBSDKLib.h"
#include "com/comptr.h"

namespace QVR {

// The object's "Parent" property, read by name through IDispatch in the locale lcid: S_OK with the parent,
// null when the property answers an empty value; the failure of the name look-up or of the read otherwise.
HRESULT ReadParentProperty(IDispatch* object, LCID lcid, CComPtr<IDispatch>& parent);

// The first object up the Parent chain of start (start itself is not asked) that answers IVarnoCasperon. A
// failing read answers its failure; a chain that ends in an empty Parent answers E_NOINTERFACE.
HRESULT FindApplicationObject(IDispatch* start, IVarnoCasperon** application);

// start when it answers IVarnoCasperon, otherwise the last object of its Parent chain when that one does.
// S_OK whether found or not (a null out pointer is E_POINTER); *application tells.
HRESULT GetApplicationObject(IUnknown* start, IVarnoCasperon** application);

} // namespace QVR
