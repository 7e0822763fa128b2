/*
 * Reads the class id from a copier element's `GUID` attribute, asks COM for that class's factory
 * and lets the factory make the driver.
 */
#include "copier/copier_driver.h"

#include <string>

#include "XBSDKInternal.h"
#include "com/combstr.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "framework/attributes.h"

namespace quellin {

HRESULT CreateCopierDriver(IXMLDOMNode* copier, IUnknown* parent, REFIID riid, void** driver) {
    if (!driver)
        return E_POINTER;
    *driver = nullptr;
    if (!copier)
        return E_INVALIDARG;
    const std::string text = QVR::GetAttributeValue(copier, "GUID");
    CLSID clsid{};
    if (text.empty() || FAILED(CLSIDFromString(CComBSTR(std::string_view(text)), &clsid)))
        return E_INVALIDARG;
    CComPtr<IVarnoXBClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IVarnoXBClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    // `self::node()` selects the context node, so a factory that resolves the path from the copier
    // arrives at the copier itself.
    return factory->CreateInstance(nullptr, copier, CComBSTR(u"self::node()"), parent, FALSE, riid, driver);
}

} // namespace quellin
