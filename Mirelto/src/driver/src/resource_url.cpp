// GetResourceUrl: a resource of the driver library, named by the driver's class and a suffix, as a res://
// URL that the property and profile store loads.
#include "com/guidtext.h"
#include "driver/copier_core.h"

namespace QVR {

HRESULT CCopierCore::GetResourceUrl(BSTR name, BSTR type, BSTR* url) {
    if (!url)
        return E_POINTER;
    *url = nullptr;
    return WithCopier([&](IXMLDOMNode*) {
        const std::string resource =
            tessaly::com::formatGuid(m_clsidDriver) + CComBSTR(tessaly::com::view(name)).utf8();
        if (resource.empty())
            return E_FAIL;
        const std::string text = "res://" + GetModuleInstance() + "/" +
                                 CComBSTR(tessaly::com::view(type)).utf8() + "/\"" + resource + "\"";
        *url = CComBSTR(std::string_view(text)).Detach();
        return S_OK;
    });
}

} // namespace QVR
