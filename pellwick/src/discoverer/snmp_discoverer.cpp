/*
 * Runs a copier discovery: the SNMP library supplies candidate addresses, a validator manager
 * checks them one after another, and those with a valid record are reported or returned. Discover
 * runs on the caller's thread; DiscoverAsync starts a worker whose Run takes over the marshalled
 * callback and calls the same DiscoverCopiers. The named mutex in discovery_ keeps runs apart,
 * while lock_ guards callback_ and jobs_. A worker signals idle_ when another asynchronous run may
 * start and its job's ended event once it has left its apartment, which is what Cancel waits for.
 * FinalConstruct has to create discovery_ before a run can lock it.
 */
#include "discoverer/snmp_discoverer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "com/bstr.h"
#include "com/cookie.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "discoverer/discovery_seeds.h"
#include "discoverer/wait_serving.h"
#include "errors/hr_string_id_exception.h"
#include "errors/registered_names.h"
#include "errors/report.h"
#include "framework/casperon_config.h"
#include "framework/system.h"
#include "net/snmp.h"
#include "net/snmp_discovery.h"
#include "os/error.h"
#include "os/event_log.h"
#include "snmp/read_community.h"
#include "validation/validation_record.h"
#include "validation/worker_thread.h"

namespace pellwick {
namespace {

using tessaly::os::Event;
using tessaly::os::WaitResult;

constexpr std::string_view kDiscoveryMutex = "F360FD6C-AEFC-4fe5-A524-3B395ED554CC";
constexpr std::size_t kAddressBlock = 16; // a dotted IPv4 address and its terminator

constexpr HRESULT kFindFailed = hr(0x82150700);
constexpr HRESULT kNoValidatorMgr = hr(0x82150702);
constexpr HRESULT kNoAddress = hr(0x82150703);
constexpr HRESULT kNotMarshalled = hr(0x82150704);
constexpr HRESULT kValidateFailed = hr(0x82150706);
constexpr HRESULT kInProgress = hr(0x82150709);

[[noreturn]] void Fail(HRESULT hr) {
    throw QVR::CHrStringIDException(0, hr);
}

bool IsSet(Event& event) {
    // A zero timeout polls without blocking. The events tested here are manual-reset, so looking
    // at one does not clear it for other waiters.
    return event.wait(tessaly::os::Timeout{0}) != WaitResult::TimedOut;
}

void FreeRecord(ValidationRecord*& record) {
    QVR::FreeValidationRecord(record);
    CoTaskMemFree(record);
    record = nullptr;
}

char* CopyAddress(const char* address) {
    auto* block = static_cast<char*>(CoTaskMemAlloc(kAddressBlock));
    if (block) {
        std::memset(block, 0, kAddressBlock);
        std::strncpy(block, address, kAddressBlock - 1);
    }
    return block;
}

// What a discovery holds while it runs: the candidate addresses and one result per address; whatever is
// left is freed with every record's members.
class Candidates {
public:
    Candidates() = default;
    Candidates(const Candidates&) = delete;
    Candidates& operator=(const Candidates&) = delete;
    ~Candidates() {
        for (ULONG i = 0; i < count; ++i) {
            CoTaskMemFree(addresses[i]);
            // results is still null when a run ends before its allocation; then there are just the
            // addresses to free.
            if (results)
                FreeRecord(results[i].record);
        }
        CoTaskMemFree(addresses);
        CoTaskMemFree(results);
    }

    // Hands out, in order, the entries that kept a record, with copies of their addresses; both arrays
    // null when none did.
    void Compact(ULONG* keptCount, char*** keptAddresses, DiscoveryResult** keptResults) {
        const auto kept = static_cast<ULONG>(std::count_if(
            results, results + count, [](const DiscoveryResult& r) { return r.record != nullptr; }));
        // The outputs stay untouched here; DiscoverCopiers has already set them to zero and null.
        if (kept == 0)
            return;
        auto** outAddresses = static_cast<char**>(CoTaskMemAlloc(kept * sizeof(char*)));
        auto* outResults = static_cast<DiscoveryResult*>(CoTaskMemAlloc(kept * sizeof(DiscoveryResult)));
        // Null entries let the cleanup below walk the whole array even when copying stopped
        // part-way.
        if (outAddresses)
            std::fill_n(outAddresses, kept, nullptr);
        bool copied = outAddresses && outResults;
        for (ULONG i = 0, k = 0; copied && i < count; ++i)
            if (results[i].record) {
                outAddresses[k] = CopyAddress(addresses[i]);
                copied = outAddresses[k++] != nullptr;
            }
        if (!copied) {
            for (ULONG k = 0; outAddresses && k < kept; ++k)
                CoTaskMemFree(outAddresses[k]);
            CoTaskMemFree(outAddresses);
            CoTaskMemFree(outResults);
            Fail(E_OUTOFMEMORY);
        }
        // Records change owner only after the last allocation has succeeded, and clearing the
        // source keeps the destructor from freeing them again. With records at 0 and 2 of three
        // candidates, the outputs hold them at 0 and 1.
        for (ULONG i = 0, k = 0; i < count; ++i)
            if (results[i].record) {
                outResults[k++] = {1, results[i].record};
                results[i].record = nullptr;
            }
        *keptCount = kept;
        *keptAddresses = outAddresses;
        *keptResults = outResults;
    }

    ULONG count = 0;
    char** addresses = nullptr;
    DiscoveryResult* results = nullptr;
};

// Everything a discovery handed out: address blocks, records with their members, both arrays.
void FreeDiscovered(ULONG count, char** addresses, DiscoveryResult* results) {
    for (ULONG i = 0; i < count; ++i) {
        CoTaskMemFree(addresses[i]);
        FreeRecord(results[i].record);
    }
    CoTaskMemFree(addresses);
    CoTaskMemFree(results);
}

// A marshalled callback nobody took.
void DropStream(IStream* stream) {
    // The marshal data holds its own reference to the callback, which releasing the stream alone
    // would not give back.
    CoReleaseMarshalData(stream);
    stream->Release();
}

HRESULT Report(HRESULT hr, REFIID iid) {
    QVR::ReportError(hr, CLSID_SnmpDiscoverer, iid);
    return hr;
}

} // namespace

// One asynchronous run, shared by jobs_ and its worker, so the events outlive whichever lets go
// first. cancel is set from outside and polled by the run; ended is set by the worker.
struct CSnmpDiscoverer::Job {
    LONG cookie = 0;
    IStream* stream = nullptr; // the marshalled callback, taken by the worker
    Event cancel{Event::Reset::Manual};
    Event ended{Event::Reset::Manual};
    std::thread worker;
};

const tessaly::com::ClassRegistration* CSnmpDiscoverer::GetRegistration() {
    static const tessaly::com::ClassRegistration table{
        .progId = u"XBSDK.SnmpDiscoverer.1",
        .versionIndependentProgId = u"XBSDK.SnmpDiscoverer",
        .description = u"SnmpDiscoverer Class",
        .threadingModel = tessaly::com::ThreadingModel::Free,
    };
    return &table;
}

HRESULT CSnmpDiscoverer::FinalConstruct() {
    try {
        discovery_.emplace(kDiscoveryMutex);
    } catch (const tessaly::os::OsError& e) {
        return e.hresult();
    }
    return S_OK;
}

void CSnmpDiscoverer::FinalRelease() {
    std::vector<std::shared_ptr<Job>> jobs;
    {
        std::lock_guard lock(lock_);
        // The jobs are taken out under the lock but joined without it, because a finishing run
        // needs lock_ to clear callback_.
        jobs.swap(jobs_);
    }
    for (const auto& job : jobs) {
        job->cancel.set();
        QVR::JoinWorker(job->worker);
    }
}

HRESULT CSnmpDiscoverer::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_ISnmpDiscoverer || riid == IID_IDiscovererAsync ? S_OK : S_FALSE;
}

HRESULT CSnmpDiscoverer::FindIPs(ULONG* count, char*** addresses) {
    if (!count || !addresses)
        return E_INVALIDARG;
    const std::string source = QVR::ClassSourceName(CLSID_SnmpDiscoverer);
    // Starts from the library's current options, so settings other than community, wait and
    // targets keep their values. They have to be stored before DiscoverIPs is called.
    tessaly::net::snmp::DiscoveryOptions options = tessaly::net::snmp::discoveryOptions();
    options.community = ReadCommunity();
    options.wait = std::chrono::milliseconds(QVR::ReadCasperonTimeOut(QVR::CasperonTimeOut::DiscoveryWait));
    options.targets = ReadDiscoverySeeds(source);
    tessaly::net::snmp::setDiscoveryOptions(options);
    unsigned found = 0;
    const int discovered = DiscoverIPs(&found, addresses);
    *count = found;
    // The library answers 1 for success; any other result is logged with its last error and
    // becomes S_FALSE, which a FAILED test lets through.
    if (discovered == 1)
        return S_OK;
    QVR::ReportEventLog(
        EVENTLOG_WARNING_TYPE, 0, source,
        {"The SNMP address discovery failed with code " + std::to_string(SnmpGetLastError()) + "."});
    return S_FALSE;
}

void CSnmpDiscoverer::DiscoverCopiers(ULONG* count, char*** addresses, DiscoveryResult** results,
                                      IDiscovererCallback* callback, LONG cookie, Job* job) {
    // Blocks until no other run holds the mutex. Being declared first it is released last, after
    // the results are cleaned up and Ending has signalled idle_.
    tessaly::os::NamedMutexLock hold(*discovery_);
    // Runs on every way out below, exceptions included: drops the callback so that a late
    // OnValidated finds none, and lets the next DiscoverAsync start.
    struct Ending {
        CSnmpDiscoverer& discoverer;
        ~Ending() {
            std::lock_guard lock(discoverer.lock_);
            discoverer.callback_.Release();
            discoverer.idle_.set();
        }
    } ending{*this};
    if (!count || !addresses || !results)
        Fail(E_INVALIDARG);
    {
        std::lock_guard lock(lock_);
        callback_ = callback;
    }
    // A synchronous run passes no job and so is never cancelled.
    const auto cancelled = [job] {
        return job && IsSet(job->cancel);
    };
    // Failures from here on end the run as completed.
    const auto fail = [&](HRESULT hr) {
        if (callback)
            callback->OnDiscoveryComplete(cookie);
        Fail(hr);
    };
    // The wait for the mutex may have been long, so a cancel is looked for before any work starts.
    // Cancellation uses Fail, not fail, and therefore sends no OnDiscoveryComplete.
    if (cancelled())
        Fail(E_ABORT);
    *count = 0;
    *addresses = nullptr;
    *results = nullptr;
    Candidates found;
    if (FAILED(FindIPs(&found.count, &found.addresses)))
        fail(kFindFailed);
    if (cancelled())
        Fail(E_ABORT);
    if (found.count == 0) {
        if (callback)
            callback->OnCopiersFound(0, nullptr, nullptr, cookie);
        fail(kNoAddress);
    }
    found.results = static_cast<DiscoveryResult*>(CoTaskMemAlloc(found.count * sizeof(DiscoveryResult)));
    if (!found.results)
        fail(E_OUTOFMEMORY);
    // Null records mark entries not yet validated, so cleanup after an early exit does not read
    // uninitialised pointers.
    std::fill_n(found.results, found.count, DiscoveryResult{0, nullptr});
    for (ULONG i = 0; i < found.count; ++i) {
        if (cancelled())
            Fail(E_ABORT);
        const char* address = found.addresses[i];
        DiscoveryResult& entry = found.results[i];
        entry.valid = 1;
        entry.record = static_cast<ValidationRecord*>(CoTaskMemAlloc(sizeof(ValidationRecord)));
        if (!entry.record)
            fail(E_OUTOFMEMORY);
        *entry.record = ValidationRecord{};
        // Each address gets a manager of its own, released at the end of its pass.
        CComPtr<IValidator> manager;
        if (FAILED(CoCreateInstance(CLSID_ValidatorMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IValidator,
                                    reinterpret_cast<void**>(&manager))))
            fail(kNoValidatorMgr);
        if (callback) {
            BSTR progress = SysAllocString(tessaly::com::toUtf16(address).c_str());
            // Progress is sent before the validation and counts from 1: the first of three
            // addresses reports 1 of 3. The string stays ours and is freed after the call.
            callback->OnProgress(progress, static_cast<LONG>(i + 1), static_cast<LONG>(found.count), cookie);
            SysFreeString(progress);
        }
        // A failed validation is reported with its address but does not end the run. Freeing the
        // record nulls it, and that is how Compact knows to skip the entry.
        if (FAILED(manager->Validate(address, nullptr, entry.record))) {
            FreeRecord(entry.record);
            QVR::ReportError(kValidateFailed, CLSID_SnmpDiscoverer, IID_ISnmpDiscoverer,
                             std::string(address));
        } else if (!QVR::IsValidationRecordValid(entry.record)) {
            FreeRecord(entry.record);
        } else if (callback) {
            // The callback is lent stack arrays and a record that found still owns, so they are
            // good only for the duration of the call.
            const char* one[] = {address};
            DiscoveryResult result[] = {{1, entry.record}};
            callback->OnCopiersFound(1, one, result, cookie);
        }
    }
    found.Compact(count, addresses, results);
    if (callback)
        callback->OnDiscoveryComplete(cookie);
}

HRESULT CSnmpDiscoverer::Discover(ULONG* count, char*** addresses, DiscoveryResult** results) {
    // Exceptions must not cross the COM boundary, so the run's failures become reported HRESULTs
    // here.
    try {
        DiscoverCopiers(count, addresses, results, nullptr, 0, nullptr);
        return S_OK;
    } catch (const QVR::CHrStringIDException& e) {
        return Report(e.Error(), IID_ISnmpDiscoverer);
    } catch (const std::bad_alloc&) {
        return Report(E_OUTOFMEMORY, IID_ISnmpDiscoverer);
    }
}

HRESULT CSnmpDiscoverer::DiscoverAsync(IDiscovererCallback* callback, LONG* cookie) {
    if (!callback || !cookie)
        return Report(E_INVALIDARG, IID_IDiscovererAsync);
    // Held until return, so two callers cannot both find the object idle, and Cancel sees a job
    // only once its thread and cookie are set.
    std::lock_guard lock(lock_);
    if (!IsSet(idle_)) {
        *cookie = lastCookie_;
        return kInProgress;
    }
    idle_.reset();
    auto job = std::make_shared<Job>();
    // The worker lives in another apartment and may not use the caller's pointer directly; the
    // stream carries the callback across.
    if (const HRESULT hr =
            CoMarshalInterThreadInterfaceInStream(IID_IDiscovererCallback, callback, &job->stream);
        FAILED(hr)) {
        // Undoes the reset above; otherwise later calls would keep getting kInProgress.
        idle_.set();
        QVR::ReportError(kNotMarshalled, CLSID_SnmpDiscoverer, IID_IDiscovererAsync, static_cast<long>(hr));
        return kNotMarshalled;
    }
    // Clears out finished jobs. They are joined first because destroying a joinable std::thread
    // terminates the process, and the wait is short since ended comes near the end of the worker.
    std::erase_if(jobs_, [](const std::shared_ptr<Job>& ended) {
        if (!IsSet(ended->ended))
            return false;
        ended->worker.join();
        return true;
    });
    job->cookie = tessaly::com::nextCookie();
    try {
        // The worker holds a reference to the object, so this stays valid during Run even if the
        // client releases its own.
        job->worker = std::thread([this, job, keep = CComPtr<IUnknown>(_GetRawUnknown())]() mutable {
            Run(job);
            keep.Release(); // may be the object's last reference
        });
    } catch (const std::system_error&) {
        // No worker exists to take the stream, so it is dropped here and the object made idle
        // again.
        DropStream(job->stream);
        idle_.set();
        return Report(E_OUTOFMEMORY, IID_IDiscovererAsync);
    }
    jobs_.push_back(job);
    lastCookie_ = job->cookie;
    *cookie = job->cookie;
    return S_OK;
}

void CSnmpDiscoverer::Run(const std::shared_ptr<Job>& job) {
    // The worker owns the stream from here on and gives it up once, through DropStream or the
    // unmarshalling call.
    IStream* stream = std::exchange(job->stream, nullptr);
    if (IsSet(job->cancel)) {
        DropStream(stream);
        // DiscoverCopiers is not entered on this path, so its Ending cannot signal idle_.
        idle_.set();
        job->ended.set();
        return;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IDiscovererCallback> callback;
    if (FAILED(CoGetInterfaceAndReleaseStream(stream, IID_IDiscovererCallback,
                                              reinterpret_cast<void**>(&callback)))) {
        QVR::ReportError(kNotMarshalled, CLSID_SnmpDiscoverer, IID_ISnmpDiscoverer);
        idle_.set();
    } else {
        // Null and zero from the start, so FreeDiscovered has nothing to free when the run throws
        // before handing anything out.
        ULONG count = 0;
        char** addresses = nullptr;
        DiscoveryResult* results = nullptr;
        try {
            DiscoverCopiers(&count, &addresses, &results, callback, job->cookie, job.get());
        } catch (const QVR::CHrStringIDException& e) {
            QVR::ReportError(e.Error(), CLSID_SnmpDiscoverer, IID_ISnmpDiscoverer);
        } catch (const std::bad_alloc&) {
            QVR::ReportError(E_OUTOFMEMORY, CLSID_SnmpDiscoverer, IID_ISnmpDiscoverer);
        }
        // The callback had copies of what it kept.
        FreeDiscovered(count, addresses, results);
        // The proxy has to go before CoUninitialize closes the apartment it belongs to.
        callback.Release();
    }
    CoUninitialize();
    job->ended.set();
}

HRESULT CSnmpDiscoverer::Cancel(LONG cookie) {
    std::shared_ptr<Job> cancelled;
    {
        std::lock_guard lock(lock_);
        // Any unfinished job counts as running. A cookie that matches none, or a job already
        // cancelled, still gives S_OK, but without a wait.
        const bool running =
            std::any_of(jobs_.begin(), jobs_.end(), [](const auto& job) { return !IsSet(job->ended); });
        if (!running)
            return S_FALSE;
        for (const auto& job : jobs_)
            if (job->cookie == cookie && !IsSet(job->ended) && !IsSet(job->cancel)) {
                job->cancel.set();
                cancelled = job;
            }
    }
    // Waits without lock_, which the ending run needs. A worker cancelling its own job is not made
    // to wait, as it would wait for itself.
    if (cancelled && cancelled->worker.get_id() != std::this_thread::get_id())
        WaitServingApartment(cancelled->ended);
    return S_OK;
}

HRESULT CSnmpDiscoverer::OnValidated(const char* address, ValidationRecord* record, LONG cookie) {
    if (!QVR::IsValidationRecordValid(record))
        return S_OK;
    CComPtr<IDiscovererCallback> callback;
    {
        std::lock_guard lock(lock_);
        // A counted copy keeps the callback alive while it is called outside the lock, even if the
        // run ends meanwhile.
        callback = callback_;
    }
    if (callback) {
        const char* one[] = {address};
        DiscoveryResult result[] = {{1, record}};
        callback->OnCopiersFound(1, one, result, cookie);
    }
    return S_OK;
}

} // namespace pellwick
