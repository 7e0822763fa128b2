// CMFPMsgSenderXmlHttpForAutoDel: the synchronous sender of deletes, through the XML HTTP request object
// opened synchronously with the copier's user and password.
#pragma once

#include <memory>

#include "XmlHttp.h"
#include "com/comptr.h"
#include "messaging/mfp_msg_sender.h"

namespace QVR {

class CMFPMsgSenderXmlHttpForAutoDel : public CMFPMsgSender {
public:
    CMFPMsgSenderXmlHttpForAutoDel(std::unique_ptr<CMFPMsgBldr> builder, LONG httpsPort,
                                   std::unique_ptr<ISendNotify> notifier);

    // Makes the request object; a failure is reported and returned.
    HRESULT Init() override;
    // Every message in turn, as CMFPMsgSenderXmlHttp::Send; a reply with setting status 949 asks the
    // duplicate question, and "Yes" posts the message again (Send2).
    bool Send() override;
    // Posts the message in hand again with the overwrite form, to the copier's edit page.
    bool Send2() override;

protected:
    ~CMFPMsgSenderXmlHttpForAutoDel() override;

private:
    // Posts the message in hand and writes its result; throws ComError when a call of the request fails.
    void PostCurrent(bool overwrite);
    // One exchange: the status and its text.
    LONG Exchange(const CMFPMsg& message, bool overwrite, bool withCredentials, std::u16string& statusText);

    CComPtr<IXMLHTTPRequest> request_;
};

} // namespace QVR
