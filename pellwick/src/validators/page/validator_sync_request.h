// CValidatorSyncRequest: the page request of one Validate call, fetched and checked on the caller's thread.
#pragma once

#include "validators/page/validator_request.h"

namespace pellwick {

class CValidatorSyncRequest : public CValidatorRequest {
public:
    explicit CValidatorSyncRequest(CPageValidator& owner);

    // Fetches the page and hands it to the owner's page check: S_OK accepted, S_FALSE refused (reasons in
    // the record); E_FAIL at once for another status than 200 over https:// (record untouched);
    // 0x82151109 when no answer came within the HTTP time-out. Over https://, an untrusted certificate of
    // an address that has no pin yet is pinned and the page asked once more; one that differs from the pin
    // refuses the copier with status -1.
    HRESULT Send(const std::string& url, ValidationRecord* record) override;
    LONG NextCookie() override { return 0; }
    void OnExchangeEnded() override;
    // The first contact of an asynchronous validation with an address that has no pin yet: the https:// URL
    // asked once, its answer not read, and an untrusted certificate pinned as Send pins it.
    void PinOnFirstContact(const std::string& url);

private:
    HRESULT Fetch(const std::string& url, ValidationRecord* record, bool mayPin);
    HRESULT Answer(const std::string& url, LONG status, ValidationRecord* record, bool mayPin);
    // Creates the sink when there is none; false without an HTTP request object.
    bool AttachSink();
    // Pins the certificate the exchange was shown when the address has no pin yet; false when it did not.
    bool PinPresented();
    // Detaches the sink and cancels the exchange.
    void AbortExchange();
};

} // namespace pellwick
