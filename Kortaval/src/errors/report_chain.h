// How the flow manager records its codes: every record of one call from outside joins the same ErrorInfos
// chain. The chain is kept aside between records, since every DOM call and every call to another process
// replaces the thread's error information, and becomes the thread's error information again when that call
// ends.
#pragma once

#include "errors/report.h"

namespace kortaval {

// Marks a call from outside the flow manager for as long as it runs. The outermost starts an empty chain and
// at its end leaves the chain, when anything was recorded, as the thread's error information.
class ReportScope {
public:
    ReportScope();
    ~ReportScope();
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;
};

namespace detail {
// Makes the chain kept aside the thread's error information again, before a record extends it.
void ResumeChain();
// Takes the extended chain aside.
void KeepChain();
} // namespace detail

// Records codes for one object: the class as source, the interface as GUID, each record after the ones
// already in the chain. object must support error information for chainIid.
class Recorder {
public:
    Recorder(IUnknown* object, REFIID chainIid, REFCLSID clsid) : call_{object, chainIid}, clsid_(&clsid) {}

    template <class... Args>
    void Record(HRESULT hr, Args&&... args) const {
        RecordAs(call_.iid, hr, std::forward<Args>(args)...);
    }
    // The same, naming another interface of the object as the failing one.
    template <class... Args>
    void RecordAs(REFIID iid, HRESULT hr, Args&&... args) const {
        detail::ResumeChain();
        QVR::ReportErrorAfter(call_, hr, *clsid_, iid, std::forward<Args>(args)...);
        detail::KeepChain();
    }

private:
    QVR::FailedCall call_;
    const CLSID* clsid_;
};

} // namespace kortaval
