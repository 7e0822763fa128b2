// How the flow manager records its codes: every record of one call from outside joins the same ErrorInfos
// chain, which starts empty when that call comes in.
#pragma once

#include "errors/report.h"

namespace kortaval {

// Marks a call from outside the flow manager for as long as it runs; the outermost clears the thread's error
// information, so that a chain holds only what this call recorded.
class ReportScope {
public:
    ReportScope();
    ~ReportScope();
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;
};

// Records codes for one object: the class as source, the interface as GUID, each record after the ones
// already pending on the thread. object must support error information for chainIid.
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
        QVR::ReportErrorAfter(call_, hr, *clsid_, iid, std::forward<Args>(args)...);
    }

private:
    QVR::FailedCall call_;
    const CLSID* clsid_;
};

} // namespace kortaval
