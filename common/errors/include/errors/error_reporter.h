// CVarnoXBErrReporter: reports bound to a COM class's CLSID and the IID of its main interface.
#pragma once

#include "errors/report.h"

namespace QVR {

template <class T, const CLSID* pclsid, const IID* piid>
class CVarnoXBErrReporter {
public:
    template <class... Args>
    static HRESULT ReportError(HRESULT hr, Args&&... args) {
        return QVR::ReportError(hr, *pclsid, *piid, std::forward<Args>(args)...);
    }
    // Reports hr and answers ret, whatever the report gave.
    template <class... Args>
    static HRESULT ReportErrorRet(HRESULT hr, HRESULT ret, Args&&... args) {
        QVR::ReportError(hr, *pclsid, *piid, std::forward<Args>(args)...);
        return ret;
    }
    template <class... Args>
    static HRESULT ReportErrorAfter(const FailedCall& failed, HRESULT hr, Args&&... args) {
        return QVR::ReportErrorAfter(failed, hr, *pclsid, *piid, std::forward<Args>(args)...);
    }
};

} // namespace QVR
