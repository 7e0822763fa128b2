/*
 * Creates an object in two steps: COM supplies the class object for the CLSID, and its factory
 * interface then makes the instance with its node, path and parent.
 */
#include "objects/document_object.h"

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/runtime.h"

namespace casperon {

void CreateDocumentObject(REFCLSID clsid, IUnknown* node, std::u16string_view path, IUnknown* parent,
                          REFIID iid, void** object) {
    constexpr DWORD kContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
    *object = nullptr;
    CComPtr<IVarnoXBClassFactory> factory;
    tessaly::com::throwIfFailed(CoGetClassObject(clsid, kContext, nullptr, IID_IVarnoXBClassFactory,
                                                 reinterpret_cast<void**>(&factory)));
    tessaly::com::throwIfFailed(
        factory->CreateInstance(nullptr, node, CComBSTR(path), parent, FALSE, iid, object));
    // A factory may report success and still leave the pointer null, which callers would otherwise
    // dereference.
    if (!*object)
        throw tessaly::com::ComError(E_FAIL);
}

} // namespace casperon
