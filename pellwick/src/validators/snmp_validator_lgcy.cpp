/*
 * Validates a network device in stages that run from cheapest to dearest: address syntax, ping,
 * SNMP session, excluded models, the search for the product word, then the values that fill the
 * record. Validate runs the stages on the caller's thread with no job, while ValidateAsync gives
 * each request a job and a worker thread that runs the same Check and hands the record to the
 * callback. A stage that turns the device down adds its reason to the record. Cancellation is a
 * flag in the job which is looked at between stages, so a call already under way is not
 * interrupted. The job list is shared between threads and guarded by jobsLock_.
 */
#include "validators/snmp_validator_lgcy.h"

#include <arpa/inet.h>

#include "com/bstr.h"
#include "com/cookie.h"
#include "com/runtime.h"
#include "framework/casperon_config.h"
#include "messaging/icmp_ping.h"
#include "registry/registry.h"
#include "snmp/mib_getters.h"
#include "snmp/mib_objects.h"
#include "snmp/snmp_status.h"
#include "validation/validation_record.h"
#include "validation/worker_thread.h"
#include "validators/validator_base.h"

namespace pellwick {
namespace {

// Must stay equal to the version-independent ProgID in GetRegistration, because MakeErrorInfo
// resolves it to the class under which errors are logged.
constexpr std::string_view kSource = "XBSDK.SnmpValidatorLgcy";
constexpr std::string_view kProductWord = "Halvern";
constexpr unsigned kDevicesSearched = 10;

// The first code records a cancel noticed by CheckWithCancellation itself, the second one noticed
// inside CheckDevice or before Run has begun its check.
constexpr HRESULT kQueryCancelled = hr(0x82150415);
constexpr HRESULT kValidationCancelled = hr(0x82150417);
constexpr HRESULT kNoMacAddress = hr(0x8215070B);
constexpr HRESULT kNotValid = hr(0x8215070E);
constexpr HRESULT kInvalidAddress = hr(0x8215110A);
constexpr HRESULT kUnreachable = hr(0x8215110B);

// The driver's CLSID, read from the class key when the first object of the process is made.
std::mutex copierLock;
// GUID_NULL means not read yet. A failed read leaves it so, and the next object tries again; after
// a success, later registry changes go unseen by this process.
CLSID processCopier = GUID_NULL;

void AddEntry(ValidationRecord* record, HRESULT code, REFIID iid, std::string_view insert,
              bool report = true) {
    CValidatorBase::AddErrorInfo(record, CValidatorBase::MakeErrorInfo(code, kSource, iid, insert, report));
}

} // namespace

// Owned jointly by jobs_ and the worker's lambda, so it outlives whichever lets go first. The two
// flags are atomic because the worker touches them without holding jobsLock_.
struct CSnmpValidatorLgcy::Job {
    LONG cookie = 0;
    std::string address;
    std::optional<std::u16string> model;
    CComPtr<IValidatorCallback> callback;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    std::thread worker;
};

namespace {

// A null job is a synchronous validation, which cannot be cancelled. The parameter is auto because
// Job is private to the class and cannot be named here.
bool Cancelled(const auto* job) {
    return job && job->cancelled.load();
}

} // namespace

const tessaly::com::ClassRegistration* CSnmpValidatorLgcy::GetRegistration() {
    // Defaults that GetCopierClsid and GetNotValidatedType later read back from the class key.
    // With this pattern a description such as "Halvern KV-RP20" is refused.
    static constexpr tessaly::com::ClassValue values[] = {
        {QVR::kPrioritySubkey, nullptr, REG_DWORD, nullptr, 1},
        {QVR::kCopierProgIdSubkey, nullptr, REG_SZ, u"XBSDK.CprCgr", 0},
        {QVR::kNotValidatedTypeSubkey, nullptr, REG_SZ, u"\\bKV-RP\\d+", 0},
    };
    static const tessaly::com::ClassRegistration table{
        .progId = u"XBSDK.SnmpValidatorLgcy.1",
        .versionIndependentProgId = u"XBSDK.SnmpValidatorLgcy",
        .description = u"SnmpValidatorLgcy Class",
        .threadingModel = tessaly::com::ThreadingModel::Free,
        .values = values,
    };
    return &table;
}

HRESULT CSnmpValidatorLgcy::FinalConstruct() {
    // Held over both the test and the read, so objects made at the same moment do not read the
    // registry twice or see a half-written CLSID.
    std::lock_guard lock(copierLock);
    if (processCopier == GUID_NULL && !GetCopierClsid(CLSID_SnmpValidatorLgcy, &processCopier))
        return E_UNEXPECTED;
    copier_ = processCopier;
    return S_OK;
}

void CSnmpValidatorLgcy::FinalRelease() {
    std::vector<std::shared_ptr<Job>> jobs;
    {
        // The list is taken out under the lock and joined outside it, so a worker that needs
        // jobsLock_, for instance through Cancel, cannot deadlock with the join.
        std::lock_guard lock(jobsLock_);
        jobs.swap(jobs_);
    }
    for (const auto& job : jobs) {
        job->cancelled = true;
        QVR::JoinWorker(job->worker);
    }
}

HRESULT CSnmpValidatorLgcy::Validate(const char* address, const WCHAR*, ValidationRecord* record) {
    if (!record || !address || !*address)
        return E_INVALIDARG;
    return Check(address, record, nullptr);
}

HRESULT CSnmpValidatorLgcy::Check(const std::string& address, ValidationRecord* record, const Job* job) {
    // Comes first so that every refusal leaves a null driver CLSID, and so that the cancel path
    // can write through the pointer without testing it.
    if (!SetClsid(record->copierClsid, GUID_NULL))
        return E_OUTOFMEMORY;
    if (inet_addr(address.c_str()) == INADDR_NONE) {
        record->status = -1;
        AddEntry(record, kInvalidAddress, IID_IValidator, address);
        return S_FALSE;
    }
    QVR::CIcmpPing ping;
    if (const HRESULT started = ping.PingHost(); FAILED(started)) {
        record->status = -1;
        AddEntry(record, started, IID_IValidator, address);
        return S_FALSE;
    }
    const auto timeout = static_cast<DWORD>(QVR::ReadCasperonTimeOut(QVR::CasperonTimeOut::Ping));
    if (const HRESULT answered = ping.Ping(address, timeout); FAILED(answered)) {
        record->status = -1;
        // Two reasons are kept: the exact ping failure, then the general one that the device is
        // unreachable.
        AddEntry(record, answered, IID_IValidator, address);
        AddEntry(record, kUnreachable, IID_IValidator, address);
        return S_FALSE;
    }
    return CheckWithCancellation(address, record, job);
}

// A cancelled validation never answers a valid record, whatever it had filled in.
HRESULT CSnmpValidatorLgcy::CheckWithCancellation(const std::string& address, ValidationRecord* record,
                                                  const Job* job) {
    // FillRecord may already have set the driver's CLSID when the cancel is noticed, so it is
    // reset to null here along with the status.
    const auto cancel = [record](HRESULT code, HRESULT outcome) {
        record->status = -1;
        *record->copierClsid = GUID_NULL;
        AddEntry(record, code, IID_IValidator, "");
        return outcome;
    };
    if (Cancelled(job))
        return cancel(kQueryCancelled, S_OK);
    const Answer answer = CheckDevice(address, record, job);
    if (answer == Answer::Cancelled)
        return cancel(kValidationCancelled, S_FALSE);
    // Catches a cancel that arrived after the last look inside CheckDevice; without it a completed
    // record would be answered as valid.
    if (Cancelled(job))
        return cancel(kQueryCancelled, S_OK);
    return answer == Answer::Checked && QVR::IsValidationRecordValid(record) ? S_OK : S_FALSE;
}

// Declined makes the result S_FALSE outright, whereas Checked leaves the decision to
// IsValidationRecordValid.
CSnmpValidatorLgcy::Answer CSnmpValidatorLgcy::CheckDevice(const std::string& address,
                                                           ValidationRecord* record, const Job* job) {
    if (Cancelled(job))
        return Answer::Cancelled;
    CSnmpSession session;
    if (const int started = session.Startup(address); started != 0) {
        AddEntry(record, static_cast<HRESULT>(started), IID_IValidator, address);
        return Answer::Declined;
    }
    if (Cancelled(job)) {
        session.Stop();
        return Answer::Cancelled;
    }
    // Runs before the table search, so an excluded model is refused even if it lists the product
    // word.
    if (!CValidatorBase::IsNotValidatedModel(session, CLSID_SnmpValidatorLgcy, GUID_NULL, address, record))
        return Answer::Declined;
    bool searched = false, found = false;
    const HRESULT scan = HasScanFeature(session, searched, found);
    if (scan != S_OK || !searched) {
        AddEntry(record, scan, IID_IValidator, address);
        // Not reported to the event log, because the entry before it has already logged the cause.
        AddEntry(record, kNotValid, IID_IValidator, address, false);
        return Answer::Declined;
    }
    // The search itself worked, so this counts as Checked, but the driver CLSID is still null.
    if (!found) {
        AddEntry(record, kNotValid, IID_IValidator, address, false);
        return Answer::Checked;
    }
    const auto filled = FillRecord(session, address, record, job);
    if (!filled) {
        session.Stop();
        return Answer::Cancelled;
    }
    return *filled == kNoMacAddress ? Answer::Declined : Answer::Checked;
}

std::optional<HRESULT> CSnmpValidatorLgcy::FillRecord(CSnmpSession& session, const std::string& address,
                                                      ValidationRecord* record, const Job* job) {
    std::string text;
    // The MAC address is the one value the record cannot do without. It is read before the CLSIDs
    // are set, so a device without one never names a driver.
    if (const HRESULT mac = GetMacAddress(session, text, record); FAILED(mac)) {
        record->status = -1;
        AddEntry(record, mac, IID_IValidator, address);
        AddEntry(record, kNoMacAddress, IID_IValidator, address);
        return kNoMacAddress;
    }
    if (!SetClsid(record->copierClsid, copier_) || !SetClsid(record->validatorClsid, CLSID_SnmpValidatorLgcy))
        return E_OUTOFMEMORY;
    HRESULT result = S_OK;
    // These values are optional: a failure adds its reason and the loop goes on. If only GetName
    // fails, the record gains one entry and the result is still that of GetSerialNumber.
    for (const auto getter : {&GetModel, &GetName, &GetLocation, &GetSerialNumber}) {
        if (Cancelled(job))
            return std::nullopt;
        result = getter(session, text, record);
        if (FAILED(result))
            AddEntry(record, result, IID_IValidator, address);
    }
    return result;
}

HRESULT CSnmpValidatorLgcy::HasScanFeature(CSnmpSession& session, bool& searched, bool& found) {
    searched = false;
    found = false;
    std::vector<std::uint32_t> first(kHrDeviceDescr.begin(), kHrDeviceDescr.end());
    first.push_back(1);
    std::string text;
    // A probe of the first entry whose text is not used. If it fails, the agent's error is
    // returned with searched still false and the table is not walked.
    if (const int read = session.Get(first, text); read != kSnmpNoError)
        return SnmpStatusToHResult(read);
    const int searchedTable = session.FindInTable(kHrDeviceDescr, kDevicesSearched, kProductWord, found);
    searched = searchedTable == kSnmpNoError;
    return SnmpStatusToHResult(searchedTable);
}

HRESULT CSnmpValidatorLgcy::ValidateAsync(const char* address, const WCHAR* model,
                                          IValidatorCallback* callback, LONG* cookie) {
    if (!callback || !address || !*address || !cookie)
        return E_INVALIDARG;
    *cookie = 0;
    // Answered on the caller's own thread, before this method returns and with cookie 0, as no job
    // exists to cancel.
    if (inet_addr(address) == INADDR_NONE) {
        ValidationRecord record{};
        SetClsid(record.copierClsid, GUID_NULL);
        record.status = -1;
        AddEntry(&record, kInvalidAddress, IID_IValidatorAsync, address);
        callback->OnValidated(address, &record, 0);
        QVR::FreeValidationRecord(&record);
        return S_FALSE;
    }
    auto job = std::make_shared<Job>();
    job->cookie = tessaly::com::nextCookie();
    job->address = address;
    if (model)
        job->model = model;
    job->callback = callback;
    // Held until the worker member is assigned, so no other call can find a listed job whose
    // thread object is still empty.
    std::lock_guard lock(jobsLock_);
    // Ended workers are collected at each new request. The join is needed because destroying a
    // joinable std::thread terminates the process, and it is short because done is set at the end
    // of Run.
    std::erase_if(jobs_, [](const std::shared_ptr<Job>& ended) {
        if (!ended->done)
            return false;
        ended->worker.join();
        return true;
    });
    jobs_.push_back(job);
    try {
        // The lambda holds a reference to the object, so Run can use its members even after the
        // client has released it.
        job->worker = std::thread([this, job, keep = CComPtr<IUnknown>(_GetRawUnknown())]() mutable {
            Run(job);
            keep.Release(); // may be the object's last reference
        });
    } catch (const std::system_error&) {
        // The lock is still held, so the last element is this job.
        jobs_.pop_back();
        return E_OUTOFMEMORY;
    }
    *cookie = job->cookie;
    return S_OK;
}

void CSnmpValidatorLgcy::Run(const std::shared_ptr<Job>& job) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ValidationRecord record{};
    SetClsid(record.copierClsid, GUID_NULL);
    if (job->cancelled) {
        record.status = -1;
        AddEntry(&record, kValidationCancelled, IID_IValidatorAsync, "");
    } else {
        // The HRESULT is dropped, as the callback learns the outcome from the record alone.
        Check(job->address, &record, job.get());
    }
    job->callback->OnValidated(job->address.c_str(), &record, job->cookie);
    // The record lives only for the callback, which must copy whatever it wants to keep.
    QVR::FreeValidationRecord(&record);
    // Released while COM is still initialised on this thread, hence before CoUninitialize.
    job->callback.Release();
    CoUninitialize();
    // Set last, since it tells ValidateAsync that the thread can be joined without a long wait.
    job->done = true;
}

HRESULT CSnmpValidatorLgcy::Cancel(LONG cookie) {
    // Guards the list, not the flag. An unknown cookie changes nothing, and neither does one whose
    // job has already ended.
    std::lock_guard lock(jobsLock_);
    for (const auto& job : jobs_)
        if (job->cookie == cookie)
            job->cancelled = true;
    return S_OK;
}

} // namespace pellwick
