// New objects of the document object classes, made through their class objects as every document object
// makes the objects it hands out.
#pragma once

#include <string_view>

#include "XBSDKInternal.h"
#include "com/comptr.h"

namespace casperon {

// The class object (IVarnoXBClassFactory, in-process, local or remote server) creates an object bound to the
// path below node, with parent, not named, answering iid. A failed creation throws its code, one that
// results in no object throws E_FAIL.
void CreateDocumentObject(REFCLSID clsid, IUnknown* node, std::u16string_view path, IUnknown* parent,
                          REFIID iid, void** object);

template <class I>
CComPtr<I> CreateDocumentObject(REFCLSID clsid, IUnknown* node, std::u16string_view path, IUnknown* parent) {
    CComPtr<I> object;
    CreateDocumentObject(clsid, node, path, parent, __uuidof(I), reinterpret_cast<void**>(&object));
    return object;
}

} // namespace casperon
