/*
 * Looks up the service that a profile's transfer_service value names, starting from the
 * application object that a callback supplies. Each step that fails ends the lookup, and the
 * closing message is added to whatever chain the thread holds.
 */
#include "profile_creation/collection_base.h"

#include "com/comerror.h"
#include "com/comvariant.h"
#include "framework/com_guard.h"
#include "profile_creation/creation_report.h"

namespace ulvenic {

bool CheckTransferService(IXMLDOMNode* profile,
                          const std::function<HRESULT(IVarnoCasperon**)>& findApplication) {
    const HRESULT hr = QVR::CatchHResult([&] {
        CComPtr<IXMLDOMNode> value;
        CComBSTR id;
        // A profile without the value element, or with an empty value, fails as an XML error
        // before the application is asked for.
        if (!profile ||
            FAILED(profile->selectSingleNode(CComBSTR(u"properties/property[@name='transfer_service']/value"),
                                             &value)) ||
            !value || FAILED(value->get_text(&id)) || id.Length() == 0)
            return static_cast<HRESULT>(TLB_QVR_E_XML_ERR);
        CComPtr<IVarnoCasperon> application;
        tessaly::com::throwIfFailed(findApplication(&application));
        CComPtr<IVarnoXBServices> services;
        tessaly::com::throwIfFailed(application->get_Services(&services));
        if (!services)
            return E_POINTER;
        CComPtr<IVarnoXBService> service;
        tessaly::com::throwIfFailed(services->get_Item(CComVariant(id), &service));
        // The lookup may succeed and still give no object, so a null service is counted as a
        // failure too.
        return service ? S_OK : E_POINTER;
    });
    if (hr == S_OK)
        return true;
    CreationReport::ReportErrorAfter(TLB_QVR_E_FAIL_ENSURE_XFER_SERVICE);
    return false;
}

} // namespace ulvenic
