/*
 * Resolves a node and an optional path to a copier element and passes it to CreateCopierDriver, so
 * the caller receives the driver of the class that element names.
 */
#include "copier/copier_class.h"

#include "XmlDom.h"
#include "com/atlmodule.h"
#include "com/comptr.h"
#include "copier/copier_driver.h"

namespace quellin {

HRESULT CCopierClassFactory::CreateInstance(IUnknown*, IUnknown* node, BSTR path, IUnknown* parent, BOOL,
                                            REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    CComPtr<IXMLDOMNode> context, copier;
    if (!node || FAILED(node->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&context))))
        return E_INVALIDARG;
    // A null or empty path means the node itself. selectSingleNode answers S_FALSE, a success
    // code, when nothing matches, hence the test against S_OK.
    if (SysStringLen(path) == 0)
        copier = context;
    else if (context->selectSingleNode(path, &copier) != S_OK || !copier)
        return E_INVALIDARG;
    return CreateCopierDriver(copier, parent, riid, ppv);
}

HRESULT CCopierClassFactory::LockServer(BOOL lock) {
    if (lock)
        tessaly::com::lockModule();
    else
        tessaly::com::unlockModule();
    return S_OK;
}

} // namespace quellin
