/*
 * Puts an address to the listed validators one after another until an answer ends the search.
 * Validate does this on the caller's thread and turns asynchronous validators into blocking calls
 * through ValidateWithSink. ValidateAsync starts a worker instead, whose Run asks each validator
 * through AskAsynchronously or ValidateWithOne. The worker, Cancel and the callers of TakeJob meet
 * in a Job: its running flag, changed under jobsLock_, decides who may finish it, and its events
 * wake whoever waits.
 */
#include "manager/validator_mgr.h"

#include <chrono>

#include <poll.h>

#include "com/cookie.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "errors/report.h"
#include "manager/validator_list.h"
#include "os/event.h"
#include "sinks/async_validation_sink.h"
#include "sinks/validation_sink.h"
#include "validation/validation_record.h"
#include "validation/worker_thread.h"

namespace ismerel {
namespace {

using tessaly::os::Event;
using tessaly::os::WaitResult;

constexpr HRESULT kGetValidatorFailed = hr(0x82150801);
constexpr HRESULT kTimedOut = hr(0x82151105);
constexpr HRESULT kAsyncFailed = hr(0x82151106);
constexpr HRESULT kSyncFailed = hr(0x82151107);
constexpr HRESULT kNoSupport = hr(0x82151108);

HRESULT Report(HRESULT hr, REFIID iid) {
    QVR::ReportError(hr, CLSID_ValidatorMgr, iid);
    return hr;
}

// A wait of zero length is a test. The events passed here are all manual-reset, so testing one
// does not consume its signal.
bool IsSet(Event& event) {
    return event.wait(tessaly::os::Timeout{0}) != WaitResult::TimedOut;
}

// The index of the first event set within the time-out, -1 when none was.
int WaitAny(std::initializer_list<Event*> events, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so that early returns from poll do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int index = 0;
        // The order of the list settles ties: when two events are set, the earlier one is
        // reported.
        for (Event* event : events) {
            if (IsSet(*event))
                return index;
            ++index;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -1;
        std::vector<pollfd> fds;
        for (Event* event : events)
            fds.push_back({event->pollFd(), POLLIN, 0});
        // The result is not needed: after a signal, an interruption or the time-out, the loop
        // tests the events and the clock again.
        poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    }
}

template <class I>
CComPtr<I> Create(REFCLSID clsid) {
    CComPtr<I> created;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, __uuidof(I), reinterpret_cast<void**>(&created))))
        created.Release();
    return created;
}

// The record's members freed and the record empty again for the next validator.
void Clear(ValidationRecord& record) {
    QVR::FreeValidationRecord(&record);
    record = ValidationRecord{};
}

} // namespace

// Shared by the job list, the worker's closure and a waiting Cancel, so it outlives whichever lets
// go first. After the start, running is read and written under jobsLock_.
struct CValidatorMgr::Job {
    LONG cookie = 0;
    std::string address;
    std::optional<std::u16string> model;
    CComPtr<IValidatorCallback> callback;
    std::vector<CLSID> validators;
    Event cancel{Event::Reset::Manual};
    Event ended{Event::Reset::Manual};
    // Made when the first asynchronous validator is asked and reused for the later ones; the sinks
    // are handed shared pointers to them.
    std::shared_ptr<Event> done;
    std::shared_ptr<Event> next;
    bool running = true; // the cookie is in the job map
    // Lets Cancel recognise a call made on the worker itself.
    std::thread::id worker;

    const WCHAR* Model() const { return model ? model->c_str() : nullptr; }
};

const tessaly::com::ClassRegistration* CValidatorMgr::GetRegistration() {
    static const tessaly::com::ClassRegistration table{
        .progId = u"XBSDK.ValidatorMgr.1",
        .versionIndependentProgId = u"XBSDK.ValidatorMgr",
        .description = u"ValidatorMgr Class",
        .threadingModel = tessaly::com::ThreadingModel::Free,
    };
    return &table;
}

HRESULT CValidatorMgr::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IValidator || riid == IID_IValidatorAsync ? S_OK : S_FALSE;
}

HRESULT CValidatorMgr::Validate(const char* address, const WCHAR* model, ValidationRecord* record) {
    if (!address || !*address || !record)
        return Report(E_INVALIDARG, IID_IValidator);
    const std::vector<CLSID> validators = RegisteredValidators();
    if (validators.empty())
        return Report(kGetValidatorFailed, IID_IValidator);
    CErrorDocument errors;
    for (const CLSID& clsid : validators) {
        bool ran = false;
        // The blocking interface is preferred here; Run tries the asynchronous one first.
        if (const auto validator = Create<IValidator>(clsid)) {
            ran = SUCCEEDED(validator->Validate(address, model, record));
            if (!ran)
                errors.AddEntry(kSyncFailed, clsid, address, IID_IValidator);
        } else if (const auto asynchronous = Create<IValidatorAsync>(clsid)) {
            ran = ValidateWithSink(asynchronous, clsid, address, record, errors);
        } else {
            errors.AddEntry(kNoSupport, clsid, address, IID_IValidator);
        }
        // A record with status -1 leaves the loop uncleared and its entries are collected after
        // it. Other refusals are collected and cleared here, so no record's entries are added
        // twice.
        if (ran && (QVR::IsValidationRecordValid(record) || record->status == -1))
            break;
        if (ran)
            errors.Collect(*record);
        Clear(*record);
    }
    if (QVR::IsValidationRecordValid(record))
        return S_OK;
    errors.Collect(*record);
    errors.WriteInto(*record);
    return S_FALSE;
}

bool CValidatorMgr::ValidateWithSink(IValidatorAsync* validator, REFCLSID clsid, const char* address,
                                     ValidationRecord* record, CErrorDocument& errors) {
    CComObject<CValidationSink>* made = nullptr;
    if (FAILED(CComObject<CValidationSink>::CreateInstance(&made)))
        return false;
    // The sink starts without a reference; this pointer takes the first one and keeps made usable
    // until the return.
    const CComPtr<IValidatorCallback> sink(made);
    const auto answered = std::make_shared<Event>(Event::Reset::Auto);
    // The sink writes to the caller's record and sets the event from whatever thread the validator
    // answers on, which is why Detach must come before every later return.
    made->Attach(record, answered);
    LONG cookie = 0;
    bool ran = false;
    bool expired = false;
    if (FAILED(validator->ValidateAsync(address, nullptr, sink, &cookie))) {
        errors.AddEntry(kAsyncFailed, clsid, address, IID_IValidator);
    } else if (answered->wait(answerTime_.limit) == WaitResult::TimedOut) {
        expired = true;
        Expired(sink, Expiry::SinkAttached);
    } else {
        ran = true;
    }
    const bool copied = made->Detach(); // a late answer touches neither the record nor the event
    if (expired) {
        Expired(sink, Expiry::SinkDetached);
        ran = copied; // an answer the sink took as the time ran out counts, as the validator was told
        if (!ran)
            errors.AddEntry(kTimedOut, clsid, address, IID_IValidator);
    }
    return ran;
}

void CValidatorMgr::Expired(IValidatorCallback* sink, Expiry expiry) const {
    if (answerTime_.expired)
        answerTime_.expired(sink, expiry);
}

HRESULT CValidatorMgr::ValidateAsync(const char* address, const WCHAR* model, IValidatorCallback* callback,
                                     LONG* cookie) {
    if (!callback || !address || !*address || !cookie)
        return Report(E_INVALIDARG, IID_IValidatorAsync);
    auto job = std::make_shared<Job>();
    job->validators = RegisteredValidators();
    if (job->validators.empty())
        return Report(kGetValidatorFailed, IID_IValidatorAsync);
    job->cookie = tessaly::com::nextCookie();
    job->address = address;
    if (model)
        job->model = model;
    job->callback = callback;
    // Held until the job is listed and the cookie written: a fast worker that calls TakeJob waits
    // here, where it would otherwise not find its job. It also keeps Cancel from reading the
    // worker's id before it is stored.
    std::lock_guard lock(jobsLock_);
    // Ended jobs stay in the list until the next asynchronous validation sweeps them out.
    std::erase_if(jobs_, [](const std::shared_ptr<Job>& ended) { return IsSet(ended->ended); });
    try {
        // The manager is held for the job's life: its last release may come on the worker.
        job->worker =
            QVR::StartCountedWorker([this, job, keep = CComPtr<IUnknown>(_GetRawUnknown())] { Run(job); });
    } catch (const std::system_error&) {
        // The job was not listed yet, so nothing has to be undone, and the caller's cookie stays
        // untouched.
        return Report(E_OUTOFMEMORY, IID_IValidatorAsync);
    }
    jobs_.push_back(job);
    *cookie = job->cookie;
    return S_OK;
}

// Answering and cancelling compete for the running flag. If Cancel clears it first, this returns
// false and the answer must be dropped; if this comes first, Cancel finds no running job and
// returns S_FALSE.
bool CValidatorMgr::TakeJob(LONG cookie) {
    std::lock_guard lock(jobsLock_);
    for (const auto& job : jobs_)
        if (job->cookie == cookie && job->running) {
            job->running = false;
            return true;
        }
    return false;
}

HRESULT CValidatorMgr::Cancel(LONG cookie) {
    std::shared_ptr<Job> cancelled;
    bool onItsWorker = false;
    {
        std::lock_guard lock(jobsLock_);
        for (const auto& job : jobs_)
            if (job->cookie == cookie && job->running) {
                job->running = false;
                cancelled = job;
                onItsWorker = job->worker == std::this_thread::get_id();
            }
    }
    if (!cancelled || IsSet(cancelled->ended) || IsSet(cancelled->cancel))
        return S_FALSE;
    // Wakes a worker waiting in WaitAny. A worker inside a blocking Validate call sees it when
    // that call returns.
    cancelled->cancel.set();
    // The wait happens outside jobsLock_, because the worker may need that lock in TakeJob before
    // it can end. On the worker itself, as in a call from a validator it is asking, waiting would
    // never finish: ended is set by Run further down the same stack.
    if (!onItsWorker)
        cancelled->ended.wait();
    return S_OK;
}

void CValidatorMgr::Run(const std::shared_ptr<Job>& job) {
    if (IsSet(job->cancel)) {
        job->ended.set();
        return;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const auto errors = std::make_shared<CErrorDocument>();
    QVR::OwnedValidationRecord answer;
    Turn turn = Turn::Next;
    for (const CLSID& clsid : job->validators) {
        // A class without IValidatorAsync is asked through its blocking interface, on this same
        // worker.
        const auto asynchronous = Create<IValidatorAsync>(clsid);
        turn = asynchronous ? AskAsynchronously(*job, asynchronous, clsid, errors, answer.record)
                            : ValidateWithOne(*job, clsid, *errors, answer.record);
        // Done means that the record is filled and the job already taken; Cancelled means that no
        // callback follows.
        if (turn != Turn::Next)
            break;
    }
    if (turn == Turn::Next) {
        // Nobody accepted the address: the entries of every validator asked.
        answer.record.copierClsid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        // The null class id says that the answer comes from no single validator. If the allocation
        // fails, the member stays null.
        if (answer.record.copierClsid)
            *answer.record.copierClsid = GUID_NULL;
        errors->WriteInto(answer.record);
        // When Cancel was faster, the turn stays Next and the callback is not called.
        if (TakeJob(job->cookie))
            turn = Turn::Done;
    }
    // Every validator has been let go: once the caller has its answer, nothing of theirs runs here any more.
    if (turn == Turn::Done)
        job->callback->OnValidated(job->address.c_str(), &answer.record, job->cookie);
    // The listed job can outlive this worker, so the callback is released here by hand, while COM
    // is still initialized on the thread.
    job->callback.Release();
    CoUninitialize();
    // Set last, because a Cancel waiting for it returns to its caller at once.
    job->ended.set();
}

CValidatorMgr::Turn CValidatorMgr::ValidateWithOne(Job& job, REFCLSID clsid, CErrorDocument& errors,
                                                   ValidationRecord& answer) {
    if (IsSet(job.cancel))
        return Turn::Cancelled;
    const auto validator = Create<IValidator>(clsid);
    if (!validator) {
        errors.AddEntry(kNoSupport, clsid, job.address.c_str(), IID_IValidatorAsync);
        return Turn::Next;
    }
    // Creating the validator can take time, so the cancellation is tested again before the
    // blocking call.
    if (IsSet(job.cancel))
        return Turn::Cancelled;
    if (FAILED(validator->Validate(job.address.c_str(), nullptr, &answer)))
        errors.AddEntry(kSyncFailed, clsid, job.address.c_str(), IID_IValidatorAsync);
    Turn turn = Turn::Next;
    // The call above cannot be interrupted; an answer that arrives after a cancellation is
    // discarded.
    if (IsSet(job.cancel)) {
        turn = Turn::Cancelled;
    } else if (QVR::IsValidationRecordValid(&answer) || answer.status == -1) {
        // An acceptance, or a refusal that stops the search with the entries of every validator asked.
        if (!QVR::IsValidationRecordValid(&answer)) {
            // The refusal's own entries join the earlier ones before the whole document replaces
            // its text.
            errors.Collect(answer);
            errors.WriteInto(answer);
        }
        // A Cancel since the last test has already cleared the running flag, so the answer is
        // dropped even though it was complete.
        turn = TakeJob(job.cookie) ? Turn::Done : Turn::Cancelled;
    } else {
        errors.Collect(answer);
    }
    // Unless the answer is the caller's, the record is emptied: the next validator expects an
    // empty one.
    if (turn != Turn::Done)
        Clear(answer);
    return turn;
}

CValidatorMgr::Turn CValidatorMgr::AskAsynchronously(Job& job, IValidatorAsync* validator, REFCLSID clsid,
                                                     const std::shared_ptr<CErrorDocument>& errors,
                                                     ValidationRecord& answer) {
    if (IsSet(job.cancel))
        return Turn::Cancelled;
    if (!job.done) {
        job.done = std::make_shared<Event>(Event::Reset::Manual);
        job.next = std::make_shared<Event>(Event::Reset::Manual);
    }
    // The event is manual-reset: left set by the previous validator's refusal, it would end this
    // wait at once and skip the validator.
    job.next->reset();
    CComObject<CAsyncValidationSink>* made = nullptr;
    if (FAILED(CComObject<CAsyncValidationSink>::CreateInstance(&made)))
        return Turn::Next;
    const CComPtr<IValidatorCallback> sink(made);
    made->Attach({this, _GetRawUnknown(), job.cookie, errors, job.done, job.next, &answer});
    // A cancellation since the first test is caught here, before the validator is asked at all.
    if (IsSet(job.cancel)) {
        made->Detach();
        return Turn::Cancelled;
    }
    LONG inner = 0;
    if (FAILED(validator->ValidateAsync(job.address.c_str(), job.Model(), sink, &inner))) {
        // Detach tells whether the sink had taken an answer for the caller; such an answer counts
        // even though the call itself failed.
        if (made->Detach())
            return Turn::Done; // it answered before its call failed
        errors->AddEntry(kAsyncFailed, clsid, job.address.c_str(), IID_IValidatorAsync);
        return Turn::Next;
    }
    // Gives 0 for done, 1 for next, 2 for cancel and -1 when the time ran out.
    const int answered = WaitAny({job.done.get(), job.next.get(), &job.cancel}, answerTime_.limit);
    if (answered < 0)
        Expired(sink, Expiry::SinkAttached);
    // Whatever comes later from this validator is dropped; an answer taken meanwhile, even as the time ran
    // out, is the caller's.
    const bool taken = made->Detach();
    if (answered < 0)
        Expired(sink, Expiry::SinkDetached);
    // Tested before the reason for waking. If the time runs out, giving -1, and an answer is taken
    // before Detach, the turn is Done and no time-out entry is added.
    if (taken)
        return Turn::Done;
    switch (answered) {
    case 1:
        return Turn::Next;
    case 2:
        // inner stays 0 when the validator handed out no cookie, and then there is nothing to
        // cancel by.
        if (inner != 0)
            validator->Cancel(inner);
        return Turn::Cancelled;
    default: // the time-out (the done event comes with a taken answer)
        errors->AddEntry(kTimedOut, clsid, job.address.c_str(), IID_IValidatorAsync);
        return Turn::Next;
    }
}

} // namespace ismerel
