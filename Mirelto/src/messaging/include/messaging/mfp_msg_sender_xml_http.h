// CMFPMsgSenderXmlHttp: the synchronous sender of saves. Send posts every message through the HTTP client,
// waits for each reply and notifies on the calling thread.
#pragma once

#include <memory>

#include "messaging/http_completion.h"
#include "messaging/mfp_msg_sender.h"

namespace QVR {

class CMFPMsgSenderXmlHttp : public CMFPMsgSender {
public:
    // The time budget of each exchange is casperon.config's protocols/http/timeout.
    CMFPMsgSenderXmlHttp(std::unique_ptr<CMFPMsgBldr> builder, LONG httpsPort,
                         std::unique_ptr<ISendNotify> notifier);

    // Makes the HTTP client.
    HRESULT Init() override;
    // Every message in turn. A message that its builder failed is reported without being posted; one
    // whose post cannot be made stops the sender, and every message not yet posted is reported with its
    // result.
    bool Send() override;
    // The same as Send.
    bool Send2() override;

protected:
    ~CMFPMsgSenderXmlHttp() override;

private:
    // Posts the message in hand and writes its result; throws ComError when the post cannot be made.
    void PostCurrent();
    // One exchange of the message to url: its status.
    LONG Exchange(const CMFPMsg& message, const std::u16string& url, bool withCredentials);

    DWORD timeout_;
    CHttpCompletion completion_;
    std::unique_ptr<CHttpRequest> request_;
};

} // namespace QVR
