// CPageValidator: what the two page validators share, each deciding by one page of the copier's web server:
// the table of running asynchronous validations with their start and cancellation, and the synchronous
// page request over https:// and then http://. The concrete validator adds its identity and its page checks.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "XBSDKDiscovery.h"
#include "com/errorinfo.h"
#include "com/guid.h"
#include "com/types.h"
#include "com/variant.h"
#include "snmp/snmp_session.h"

namespace pellwick {

class CValidatorRequest;
class CValidatorJob;

class CPageValidator : public IValidator, public IValidatorAsync, public ISupportErrorInfo {
public:
    CPageValidator(const CPageValidator&) = delete;
    CPageValidator& operator=(const CPageValidator&) = delete;

    // The asynchronous validation by the page over http:// (the model is not read). An address with no pin
    // yet is first asked over https:// by a synchronous request, which pins its certificate.
    HRESULT ValidateAsync(const char* address, const WCHAR* model, IValidatorCallback* callback,
                          LONG* cookie) override;
    HRESULT Cancel(LONG cookie) override;
    // For IValidator and IValidatorAsync.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    REFCLSID Clsid() const { return clsid_; }
    std::string_view ProgId() const { return progId_; }

    // The page check of a synchronous request (status 200, the body a VT_UNKNOWN stream): true when the
    // copier was accepted and the record filled, false when it was refused (the reasons in the record).
    virtual bool CheckPage(CValidatorRequest& request, const VARIANT& body, ValidationRecord* record) = 0;
    // The page check of a job, with the SNMP session the job opened for the address.
    virtual bool CheckJobPage(CValidatorRequest& job, CSnmpSession& session, const VARIANT& body,
                              ValidationRecord* record) = 0;
    // The COM identity of the validator, which a job holds while its exchange may still report.
    virtual IUnknown* Identity() = 0;

    void AddJob(LONG cookie, std::shared_ptr<CValidatorJob> job);
    // Takes the job out of the table; none when the cookie is not there.
    std::shared_ptr<CValidatorJob> RemoveJob(LONG cookie);

protected:
    CPageValidator(REFCLSID clsid, std::string_view progId, std::string_view pagePath);
    virtual ~CPageValidator() = default;

    // The page request of Validate: https:// first, http:// when that gave a negative result. S_OK when the
    // record names a driver, S_FALSE when not, or the negative result of the last attempt.
    HRESULT RequestPage(const std::string& address, ValidationRecord* record);
    // The final release: the jobs still registered are aborted and let go. A job whose exchange may still
    // report holds the validator, so none of them has a completion to come.
    void ReleaseJobs();

private:
    const CLSID clsid_;
    const std::string_view progId_;
    const std::string_view pagePath_;
    std::mutex lock_;
    std::map<LONG, std::shared_ptr<CValidatorJob>> jobs_;
};

} // namespace pellwick
