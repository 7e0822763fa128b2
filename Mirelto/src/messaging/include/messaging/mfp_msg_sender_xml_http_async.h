// The asynchronous senders: CMFPMsgSenderXmlHttpAsync (saves) and CMFPMsgSenderXmlHttpAsyncForAutoDel
// (deletes) post one message at a time without blocking the driver. Each exchange runs on a worker of the
// HTTP client, whose state hook processes the reply there, notifies, pauses 500 ms and posts the next
// message. The stopped flag, the retry count and the message in hand are kept under one lock; the running
// exchange holds a reference of the sender, so the last release may come on its worker.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "messaging/http_request.h"
#include "messaging/mfp_msg_sender.h"

namespace QVR {

class CMFPMsgSenderXmlHttpAsync;

// The state hook of an asynchronous sender's request: the reply is processed once the state is 4.
class CXmlHttpEventSink : public CHttpEvents {
public:
    explicit CXmlHttpEventSink(CMFPMsgSenderXmlHttpAsync& sender) : sender_(sender) {}
    void OnStateChange(LONG state) override;

private:
    CMFPMsgSenderXmlHttpAsync& sender_;
};

class CMFPMsgSenderXmlHttpAsync : public CMFPMsgSender {
public:
    // The time budget of each exchange is casperon.config's protocols/http/timeout; the cookie is new.
    CMFPMsgSenderXmlHttpAsync(std::unique_ptr<CMFPMsgBldr> builder, LONG httpsPort,
                              std::unique_ptr<ISendNotify> notifier);

    // Makes the HTTP client.
    HRESULT Init() override;
    // Posts the next message and returns. A stopped sender posts nothing: it reports every message it
    // still holds with the cancel result.
    bool Send() override;
    // The message in hand again, with the overwrite form.
    bool Send2() override;
    LONG GetCookie() const override;
    // With the sender's own cookie: stops it. The running exchange ends or spends its time budget, its reply
    // is processed, and every later message is reported with its result (or, when it succeeded, with the
    // cancel result). Any other cookie is ignored.
    void Cancel(LONG cookie) override;

protected:
    ~CMFPMsgSenderXmlHttpAsync() override;

private:
    friend class CXmlHttpEventSink;

    bool Post(bool overwrite);
    // On the worker of the exchange that ended.
    void ProcessReply();
    bool Stopped();
    void Stop();

    DWORD timeout_;
    LONG cookie_;
    // The message in hand passes between the threads with the start of each exchange.
    std::mutex lock_; // stopped_, retryCount_, downgraded_
    std::condition_variable stopping_;
    bool stopped_ = false;
    bool downgraded_ = false; // the message in hand went from https to http
    CXmlHttpEventSink sink_;
    std::unique_ptr<CHttpRequest> request_;
};

class CMFPMsgSenderXmlHttpAsyncForAutoDel : public CMFPMsgSenderXmlHttpAsync {
public:
    using CMFPMsgSenderXmlHttpAsync::CMFPMsgSenderXmlHttpAsync;

protected:
    ~CMFPMsgSenderXmlHttpAsyncForAutoDel() override = default;
};

} // namespace QVR
