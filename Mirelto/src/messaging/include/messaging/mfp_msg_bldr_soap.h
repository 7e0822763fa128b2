// CMFPMsgBldrSOAP: the builder of the SOAP profile service's requests, one batch per opcode group and one
// message per profile, from the SOAP_MSGS templates.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "XmlDom.h"
#include "com/comptr.h"
#include "messaging/mfp_msg_bldr.h"
#include "messaging/soap_envelope_bldr.h"

namespace QVR {

// The placeholder password of the anonymous log-in (ADD and UPDATE of a profile without an account).
inline constexpr std::string_view soapAnonymousPasswordKey = "protocols/soap/anonymouspassword";
inline constexpr std::string_view soapAnonymousPasswordDefault = "qvr";

class CMFPMsgBldrSOAP : public CMFPMsgBldr {
public:
    // templatesRoot: the root element of SOAP_MSGS, held for the builder's life; baseUrl: the copier's
    // address ending in "/"; user, password: the copier's credentials, carried by every message.
    CMFPMsgBldrSOAP(IXMLDOMNode* templatesRoot, std::u16string_view baseUrl, std::u16string_view user,
                    std::u16string_view password);

    // Batches ADD, UPDATE, DELETE, numbered from 1 over all of them, the total counting the desktop profiles
    // that are not NOOP. applicationDocument gives the FTP accounts' passwords (the profiles' `account`).
    LONG BuildSaveMessages(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument) override;
    // Batches DELETE, NOOP, UPDATE, each sent as a DELETE request and keeping its own opcode; the total
    // counts the desktop profiles that are not ADD.
    LONG BuildDeleteMessages(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument) override;

private:
    LONG Build(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument, LONG total,
               const std::array<LONG, 3>& groups, bool deleteMode);
    std::unique_ptr<CMFPMsgBatch> BuildBatch(LONG group, LONG entry, IXMLDOMNodeList* profiles,
                                             IXMLDOMDocument* applicationDocument, LONG firstIndex,
                                             LONG total);
    std::unique_ptr<CMFPMsg> BuildMessage(LONG group, LONG entry, IXMLDOMNode* profile,
                                          IXMLDOMDocument* applicationDocument, const std::u16string& url,
                                          LONG index, LONG total);

    std::u16string baseUrl_;
    std::u16string user_;
    std::u16string password_;
    CComPtr<IXMLDOMNode> templates_;
    SoapAddTemplate addTemplate_;
};

} // namespace QVR
