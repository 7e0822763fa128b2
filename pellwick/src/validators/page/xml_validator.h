// CXmlValidator: accepts copiers whose description page "/copier_xml.html" declares the scan feature open,
// for the XML-page driver its CopierProgID names. Besides the page it reads the copier's model, MAC
// address and location from its SNMP agent.
#pragma once

#include "XBSDKDiscovery.h"
#include "com/comcoclass.h"
#include "com/objectroot.h"
#include "validation/discovery_classes.h"
#include "validators/page/page_validator.h"

namespace pellwick {

class CXmlValidator : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CXmlValidator, &CLSID_XmlValidator>,
                      public CPageValidator {
public:
    static const tessaly::com::ClassRegistration* GetRegistration();

    BEGIN_COM_MAP(CXmlValidator)
    COM_INTERFACE_ENTRY(IValidator)
    COM_INTERFACE_ENTRY(IValidatorAsync)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    CXmlValidator();
    void FinalRelease() { ReleaseJobs(); }

    HRESULT Validate(const char* address, const WCHAR* model, ValidationRecord* record) override;

    // The page check: the description page (a VT_UNKNOWN stream) read into the record.
    bool ParseCopierXml(CValidatorRequest& request, const VARIANT& body, ValidationRecord* record);

    bool CheckPage(CValidatorRequest& request, const VARIANT& body, ValidationRecord* record) override;
    bool CheckJobPage(CValidatorRequest& job, CSnmpSession& session, const VARIANT& body,
                      ValidationRecord* record) override;
    IUnknown* Identity() override { return _GetRawUnknown(); }
};

} // namespace pellwick
