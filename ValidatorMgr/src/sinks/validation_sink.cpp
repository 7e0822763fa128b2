/*
 * One lock settles the race between an answer and the manager's Detach, and a null record_ marks
 * the sink as detached.
 */
#include "sinks/validation_sink.h"

#include "validation/validation_record.h"

namespace ismerel {

void CValidationSink::Attach(ValidationRecord* record, std::shared_ptr<tessaly::os::Event> answered) {
    std::lock_guard lock(lock_);
    record_ = record;
    answered_ = std::move(answered);
}

bool CValidationSink::Detach() {
    std::lock_guard lock(lock_);
    record_ = nullptr;
    answered_.reset();
    return copied_;
}

HRESULT CValidationSink::OnValidated(const char*, ValidationRecord* record, LONG) {
    if (!record)
        return E_POINTER;
    std::lock_guard lock(lock_);
    if (!record_)
        return E_FAIL;
    // The old members are freed and zeroed before the copy, so a repeated answer replaces the
    // earlier one and does not leak it.
    QVR::FreeValidationRecord(record_);
    *record_ = ValidationRecord{};
    if (!QVR::CopyValidationRecord(*record, *record_))
        return E_OUTOFMEMORY;
    copied_ = true;
    answered_->set();
    return S_OK;
}

} // namespace ismerel
