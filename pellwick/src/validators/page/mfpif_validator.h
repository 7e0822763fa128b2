// CMfpifValidator: accepts copiers that offer the device web service: their description file "/mfpif.xml"
// declares the scan feature, and they answer the service's information query (from the response cache when
// it may be used), which names the copier. Served by the web-service driver its CopierProgID names.
#pragma once

#include <string_view>

#include "XBSDKDiscovery.h"
#include "com/comcoclass.h"
#include "com/objectroot.h"
#include "validation/discovery_classes.h"
#include "validators/page/page_validator.h"
#include "xml/node.h"

namespace pellwick {

class CMfpifValidator : public CComObjectRootEx<CComMultiThreadModel>,
                        public CComCoClass<CMfpifValidator, &CLSID_MfpifValidator>,
                        public CPageValidator {
public:
    static const tessaly::com::ClassRegistration* GetRegistration();

    BEGIN_COM_MAP(CMfpifValidator)
    COM_INTERFACE_ENTRY(IValidator)
    COM_INTERFACE_ENTRY(IValidatorAsync)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    CMfpifValidator();
    void FinalRelease() { ReleaseJobs(); }

    HRESULT Validate(const char* address, const WCHAR* model, ValidationRecord* record) override;

    // The page check: the description file (a VT_UNKNOWN stream), then the information query.
    bool CheckDevice(CValidatorRequest& request, const VARIANT& body, ValidationRecord* record);
    // Whether the description file's scan-feature variable is exactly "true".
    bool HasScanFeature(CValidatorRequest& request, const tessaly::xml::Node& root, ValidationRecord* record);
    // Name, type, location and serial number of the copier at the request's address into the record: 0, or
    // the failure of the query (E_FAIL also when the bridge cannot be loaded, its text in the thread's error
    // information).
    HRESULT QueryDeviceInfo(CValidatorRequest& request, ValidationRecord* record,
                            std::string_view servicePath);

    bool CheckPage(CValidatorRequest& request, const VARIANT& body, ValidationRecord* record) override;
    bool CheckJobPage(CValidatorRequest& job, CSnmpSession& session, const VARIANT& body,
                      ValidationRecord* record) override;
    IUnknown* Identity() override { return _GetRawUnknown(); }
};

} // namespace pellwick
