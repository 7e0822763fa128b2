// ReportError: looks up the text of an HRESULT, extends the thread's ErrorInfos chain with it, writes the
// event-log entry and answers the HRESULT a COM method returns.
#pragma once

#include <span>

#include "errors/error_infos.h"
#include "errors/messages.h"

namespace QVR {

// hr when a text was found, E_UNEXPECTED (and the thread's error information unchanged) when none was. The
// event-log entry is attempted in both cases. after names the failed call whose error information may join
// the chain.
HRESULT ReportErrorV(HRESULT hr, REFCLSID clsid, REFIID iid, std::span<const FormatArg> args,
                     const FailedCall* after = nullptr);

// The same with the inserts as arguments (integers, narrow or wide texts).
template <class... Args>
HRESULT ReportError(HRESULT hr, REFCLSID clsid, REFIID iid, Args&&... args) {
    const auto inserts = FormatArgs(std::forward<Args>(args)...);
    return ReportErrorV(hr, clsid, iid, inserts);
}

// The same after a failed call on another object.
template <class... Args>
HRESULT ReportErrorAfter(const FailedCall& failed, HRESULT hr, REFCLSID clsid, REFIID iid, Args&&... args) {
    const auto inserts = FormatArgs(std::forward<Args>(args)...);
    return ReportErrorV(hr, clsid, iid, inserts, &failed);
}

} // namespace QVR
