/*
 * Runs the page request that page validators share, either within the call through RequestPage or
 * as a job that ValidateAsync starts and reports through a callback. Jobs are kept in jobs_ under
 * their cookie, and lock_ guards each access to that map. Cancel and ReleaseJobs take jobs out of
 * the map first and abort them afterwards, without holding the lock.
 */
#include "validators/page/page_validator.h"

#include "validation/validation_record.h"
#include "validators/page/ping_copier.h"
#include "validators/page/validator_job.h"
#include "validators/page/validator_sync_request.h"
#include "validators/validator_base.h"

namespace pellwick {
namespace {

constexpr HRESULT kUnreachable = hr(0x8215110B);

} // namespace

CPageValidator::CPageValidator(REFCLSID clsid, std::string_view progId, std::string_view pagePath)
    : clsid_(clsid), progId_(progId), pagePath_(pagePath) {}

void CPageValidator::AddJob(LONG cookie, std::shared_ptr<CValidatorJob> job) {
    std::lock_guard lock(lock_);
    jobs_[cookie] = std::move(job);
}

std::shared_ptr<CValidatorJob> CPageValidator::RemoveJob(LONG cookie) {
    std::lock_guard lock(lock_);
    const auto found = jobs_.find(cookie);
    if (found == jobs_.end())
        return nullptr;
    // The pointer is moved out before the erase, which destroys the map's entry.
    std::shared_ptr<CValidatorJob> job = std::move(found->second);
    jobs_.erase(found);
    return job;
}

HRESULT CPageValidator::RequestPage(const std::string& address, ValidationRecord* record) {
    CValidatorSyncRequest request(*this);
    request.Init();
    if (FAILED(request.SetAddress(address)))
        return E_INVALIDARG;
    const std::string path = std::string(pagePath_);
    // Plain http is tried only after https has failed; S_FALSE is a success code and does not
    // cause a second request.
    HRESULT result = request.Send("https://" + address + path, record);
    if (FAILED(result))
        result = request.Send("http://" + address + path, record);
    if (FAILED(result))
        return result;
    // A request that went through can still leave a record that is not valid, which the caller
    // sees as S_FALSE.
    return QVR::IsValidationRecordValid(record) ? S_OK : S_FALSE;
}

HRESULT CPageValidator::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IValidator || riid == IID_IValidatorAsync ? S_OK : S_FALSE;
}

HRESULT CPageValidator::ValidateAsync(const char* address, const WCHAR*, IValidatorCallback* callback,
                                      LONG* cookie) {
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!callback || !address || !*address)
        return E_INVALIDARG;
    if (const HRESULT pinged = PingCopier(address); FAILED(pinged)) {
        ValidationRecord record{};
        SetClsid(record.copierClsid, GUID_NULL);
        record.status = -1;
        CValidatorBase::AddError(&record, pinged, progId_, IID_IValidatorAsync, address, true);
        CValidatorBase::AddError(&record, kUnreachable, progId_, IID_IValidatorAsync, address, true);
        // The callback runs inside this call with cookie 0, since no job exists yet. The record is
        // a local freed right afterwards, so the callback must not keep the pointer.
        callback->OnValidated(address, &record, 0);
        QVR::FreeValidationRecord(&record);
        return S_FALSE;
    }
    const std::string url = "http://" + std::string(address) + std::string(pagePath_);
    const std::shared_ptr<CValidatorJob> job = CValidatorJob::Create(*this, callback);
    job->Init();
    if (FAILED(job->SetAddress(address)))
        return E_INVALIDARG;
    // The page is asked over http:// only; the certificate is pinned as a synchronous request pins it.
    {
        CValidatorSyncRequest first(*this);
        first.Init();
        first.SetAddress(address);
        first.PinOnFirstContact("https://" + std::string(address) + std::string(pagePath_));
    }
    *cookie = job->Cookie();
    // The job is entered before it is sent, so that it can be found by its cookie even if it
    // finishes before Send returns.
    AddJob(job->Cookie(), job);
    const HRESULT sent = job->Send(url, nullptr);
    return SUCCEEDED(sent) ? S_OK : sent;
}

HRESULT CPageValidator::Cancel(LONG cookie) {
    // Removal hands the job to one caller only, so a second Cancel with the same cookie gets
    // E_FAIL.
    const std::shared_ptr<CValidatorJob> job = RemoveJob(cookie);
    if (!job)
        return E_FAIL;
    return job->Abort();
}

void CPageValidator::ReleaseJobs() {
    std::map<LONG, std::shared_ptr<CValidatorJob>> jobs;
    {
        std::lock_guard lock(lock_);
        // The swap empties the map under the lock and the aborts follow outside it, so an abort
        // that leads back to RemoveJob finds the lock free and no entry.
        jobs.swap(jobs_);
    }
    for (const auto& [cookie, job] : jobs)
        job->Abort();
}

} // namespace pellwick
