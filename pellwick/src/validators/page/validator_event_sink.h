// CValidatorEventSink: what a page request's HTTP client reports to. At the exchange's final state it hands
// over to its request: the synchronous request it belongs to, or the job, which it reaches only while the
// job is alive.
#pragma once

#include <memory>

#include "messaging/http_request.h"

namespace pellwick {

class CValidatorRequest;
class CValidatorJob;

class CValidatorEventSink : public QVR::CHttpEvents {
public:
    CValidatorEventSink(QVR::CHttpRequest& http, CValidatorRequest& request);
    CValidatorEventSink(QVR::CHttpRequest& http, std::weak_ptr<CValidatorJob> job);

    void OnStateChange(LONG state) override;

private:
    QVR::CHttpRequest& http_;
    CValidatorRequest* request_ = nullptr;
    std::weak_ptr<CValidatorJob> job_;
};

} // namespace pellwick
