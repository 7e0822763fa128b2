// How the members of the document objects fail: the code reported through the class-bound error report, its
// insert, and the code the member answers, which the member's table may give apart.
#pragma once

#include <new>
#include <optional>
#include <string>

#include "com/comerror.h"
#include "errors/error_infos.h"

namespace casperon {

// How the report stands to the thread's error information.
enum class ReportMode {
    Fresh,  // a chain of its own
    Follow, // after what a failed call on the object's behalf reported (an announcement's receivers)
    None,   // not reported
};

class MemberFailure : public tessaly::com::ComError {
public:
    // returned 0: the reported code.
    explicit MemberFailure(HRESULT reported, std::optional<std::string> insert = std::nullopt,
                           HRESULT returned = 0, ReportMode mode = ReportMode::Fresh)
        : ComError(reported), insert_(std::move(insert)), returned_(returned ? returned : reported),
          mode_(mode) {}

    const std::optional<std::string>& insert() const noexcept { return insert_; }
    HRESULT returned() const noexcept { return returned_; }
    ReportMode mode() const noexcept { return mode_; }

private:
    std::optional<std::string> insert_;
    HRESULT returned_;
    ReportMode mode_;
};

// What a member makes of failures that are no MemberFailure; 0 keeps the failure's own code.
struct OtherFailures {
    HRESULT returned = 0;
    HRESULT reported = 0;
};

// Runs a member's body and answers its result. A failure is reported by Reporter (the class's CLSID and
// interface); self is the object and that interface, whose chain a following report extends.
template <class Reporter, class Work>
HRESULT RunMember(const QVR::FailedCall& self, Work&& work, OtherFailures others = {}) noexcept {
    const auto report = [&](const MemberFailure& failure) {
        if (failure.mode() == ReportMode::None)
            return;
        if (failure.mode() == ReportMode::Follow) {
            if (failure.insert())
                Reporter::ReportErrorAfter(self, failure.hr(), *failure.insert());
            else
                Reporter::ReportErrorAfter(self, failure.hr());
        } else if (failure.insert()) {
            Reporter::ReportError(failure.hr(), *failure.insert());
        } else {
            Reporter::ReportError(failure.hr());
        }
    };
    const auto other = [&](HRESULT hr) {
        return MemberFailure(others.reported ? others.reported : hr, std::nullopt,
                             others.returned ? others.returned : hr);
    };
    try {
        try {
            return work();
        } catch (const MemberFailure&) {
            throw;
        } catch (const tessaly::com::ComError& error) {
            throw other(error.hr());
        } catch (const std::bad_alloc&) {
            throw MemberFailure(E_OUTOFMEMORY);
        } catch (...) {
            throw other(E_UNEXPECTED);
        }
    } catch (const MemberFailure& failure) {
        try {
            report(failure);
        } catch (...) {
            // the report is lost; the code still answers
        }
        return failure.returned();
    }
}

} // namespace casperon
