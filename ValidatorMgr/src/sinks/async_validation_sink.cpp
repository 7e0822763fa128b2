/*
 * The thread that answers and the manager's worker meet here under one lock. A refusal wakes the
 * worker through next_, while a final answer must pass TakeJob, is copied and wakes it through
 * done_. Detach then reports whether an answer came first.
 */
#include "sinks/async_validation_sink.h"

#include "manager/validator_mgr.h"
#include "validation/validation_record.h"

namespace ismerel {

void CAsyncValidationSink::Attach(const Turn& turn) {
    std::lock_guard lock(lock_);
    attached_ = true;
    manager_ = turn.manager;
    keepManager_ = turn.managerUnknown;
    cookie_ = turn.cookie;
    errors_ = turn.errors;
    done_ = turn.done;
    next_ = turn.next;
    answer_ = turn.answer;
}

bool CAsyncValidationSink::Detach() {
    std::lock_guard lock(lock_);
    attached_ = false;
    manager_ = nullptr;
    keepManager_.Release(); // the worker still holds the manager
    errors_.reset();
    done_.reset();
    next_.reset();
    answer_ = nullptr;
    return taken_;
}

HRESULT CAsyncValidationSink::OnValidated(const char*, ValidationRecord* record, LONG) {
    if (!record)
        return E_POINTER;
    std::lock_guard lock(lock_);
    if (!attached_)
        return S_FALSE; // the manager went on without this validator
    const bool valid = QVR::IsValidationRecordValid(record);
    if (!valid) {
        errors_->Collect(*record);
        // Status -1 does not return here: with the collected errors written in, it goes on to be
        // taken like an acceptance.
        if (record->status == -1)
            errors_->WriteInto(*record);
        else {
            next_->set();
            return S_OK;
        }
    }
    // Cleared before TakeJob, so a second answer gets S_FALSE whether or not the job was still
    // there.
    attached_ = false;
    if (!manager_->TakeJob(cookie_))
        return S_FALSE;                           // cancelled meanwhile
    QVR::CopyValidationRecord(*record, *answer_); // without memory, an answer that is not valid
    taken_ = true;
    done_->set();
    return S_OK;
}

} // namespace ismerel
