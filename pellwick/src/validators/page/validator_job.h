// CValidatorJob: one asynchronous validation of a page validator. ValidateAsync sends the page request and
// waits for it at most the HTTP time-out; the page is checked and reported on the HTTP worker. A job reports
// exactly once (its completion or its time-out) unless it is cancelled first, and never after its
// cancellation. While its exchange may still report, it holds its validator.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "com/comptr.h"
#include "validators/page/validator_request.h"

namespace pellwick {

class CValidatorJob : public CValidatorRequest, public std::enable_shared_from_this<CValidatorJob> {
public:
    // The job takes its cookie here.
    static std::shared_ptr<CValidatorJob> Create(CPageValidator& owner, IValidatorCallback* callback);

    LONG Cookie() const { return cookie_; }

    // Sends the page request and waits for it at most the HTTP time-out; OnTimeout after that. S_OK, or the
    // failure of the HTTP client's calls or of OnTimeout.
    HRESULT Send(const std::string& url, ValidationRecord* record) override;
    // The page's outcome to the callback (HTTP worker).
    HRESULT OnComplete() override;
    // The time-out to the callback (caller's thread); the job stays registered until it is cancelled.
    HRESULT OnTimeout() override;
    // Stops the exchange: no report follows.
    HRESULT Abort() override;
    void OnExchangeEnded() override;

    // Takes the job's cookie out of its owner's table; false when it was no longer there.
    bool RemoveFromOwner();

private:
    CValidatorJob(CPageValidator& owner, IValidatorCallback* callback);

    // Who reports: the completion or the time-out, whichever comes first; a cancellation takes the turn
    // from both.
    enum class Turn { Open, Completion, TimeOut, Cancelled };
    bool TakeTurn(Turn turn);
    // Ends the exchange for good (waiting for a notification being delivered) and lets the validator go.
    void EndExchange();

    std::atomic<Turn> turn_{Turn::Open};
    std::mutex httpLock_; // who ends the exchange
    CComPtr<IUnknown> ownerIdentity_;
};

} // namespace pellwick
