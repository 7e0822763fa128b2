// CCprSOAP: the copier driver of copiers that publish the same description page as CMirelto's but take this
// PC's profiles through the SOAP profile service. It is CMirelto with its own class, its own templates and
// requests, the copier property anonymous_logon in place of non-anonymous_logon and no help page.
#pragma once

#include "xml_page_driver/mirelto.h"

namespace mirelto {

// The setting that lets a request with the copier's credentials or an FTP password go over plain http when
// https cannot connect at all.
inline constexpr std::string_view soapAllowPlainHttpKey = "protocols/soap/allowplainhttp";

class CCprSOAP : public CMirelto {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"XBSDK.CprSOAP.1", .versionIndependentProgId = u"XBSDK.CprSOAP",
                           .description = u"CprSOAP Class",
                           .threadingModel = tessaly::com::ThreadingModel::Apartment,
                           .implementedCategories = kDriverCategories)
    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<CCprSOAP>)
    DECLARE_AGGREGATABLE(CCprSOAP)
    static const CLSID& GetObjectCLSID() { return CLSID_CprSOAP; }

    HRESULT GetClassID(CLSID* clsid) override;
    // No help page: nothing is written and nothing asks for it.
    BOOL GetHelpUrl() override { return FALSE; }

    // The root element of the driver's SOAP_MSGS resource, null when it cannot be loaded.
    CComPtr<IXMLDOMNode> LoadSoapMessages();

protected:
    BOOL InitFromDescription() override;
    // As CMirelto's, but a description without a root element gives E_UNEXPECTED unreported.
    HRESULT CheckSendSource() override;
    std::unique_ptr<QVR::CMFPMsgBldr> CreateBuilder(IXMLDOMNode* description, const std::u16string& user,
                                                    const std::u16string& password) override;
    std::string GetErrorHelpReference(const QVR::CMFPMsg&) override { return {}; }
    // An added profile keeps the id the service gave it, for its later update and delete.
    void OnProfileAccepted(IXMLDOMNode* profile, QVR::CMFPMsg& message) override;
    bool AllowsPlainHttp() override;
    // Plain http only when https cannot be reached at all.
    bool RepostsOverHttpOnlyWithoutReply() const override { return true; }
    bool SendsOnlyTheNamedProfile() const override { return false; }
    bool ReportsPreparationFailure() const override { return false; }

private:
    // The id the service lists for the added profile when its add reply names none (a get_profile over
    // the message's URL and credentials): the first listed under the profile's name that no other profile
    // of the copier holds; empty when none.
    std::string RetrievedProfileId(IXMLDOMNode* profile, const QVR::CMFPMsg& message);
};

} // namespace mirelto
