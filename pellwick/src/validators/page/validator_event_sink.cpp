#include "validators/page/validator_event_sink.h"

#include "validators/page/validator_job.h"

namespace pellwick {

CValidatorEventSink::CValidatorEventSink(QVR::CHttpRequest& http, CValidatorRequest& request)
    : http_(http), request_(&request) {}

CValidatorEventSink::CValidatorEventSink(QVR::CHttpRequest& http, std::weak_ptr<CValidatorJob> job)
    : http_(http), job_(std::move(job)) {}

void CValidatorEventSink::OnStateChange(LONG) {
    if (http_.GetState() != QVR::CHttpRequest::stateDone)
        return;
    if (request_ != nullptr) {
        request_->OnExchangeEnded();
        return;
    }
    // A job being destroyed waits in its HTTP request's destructor for this notification to return.
    if (const std::shared_ptr<CValidatorJob> job = job_.lock())
        job->OnExchangeEnded();
}

} // namespace pellwick
