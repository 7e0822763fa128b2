// AutoDetect and its Cancel: the SNMP discoverer finds and validates the devices, each validated one is
// added as autodetected and told as OnNewCopier, the progress as OnAutoDetectProgress, and every detection
// ends with exactly one OnAutoDetectionComplete, a cancelled one too.
#include <system_error>
#include <thread>

#include "com/atlmodule.h"
#include "com/comerror.h"
#include "com/comobject.h"
#include "com/cookie.h"
#include "com/runtime.h"
#include "copiers/auto_detection.h"
#include "copiers/copiers.h"
#include "errors/report.h"
#include "framework/com_guard.h"
#include "validation/discovery_classes.h"

namespace quellin {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// The discoverer's Cancel waits for its worker, whose next callback needs this apartment: a wait here, in
// whatever nesting of calls the apartment is in, could never end. So it waits on a thread of its own, the
// library held until it is done; the callbacks that still come find the detection detached.
void StopAside(IDiscovererAsync* discoverer, LONG discovery) {
    tessaly::com::lockModule();
    try {
        std::thread([stopped = CComPtr<IDiscovererAsync>(discoverer), discovery]() mutable {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            stopped->Cancel(discovery);
            stopped.Release();
            CoUninitialize();
            tessaly::com::unlockModule();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the discovery runs to its end unheard.
        tessaly::com::unlockModule();
    }
}

} // namespace

HRESULT CVarnoXBCopiers::AutoDetect(VARIANT_BOOL async, LONG* cookie) {
    const HRESULT hr = QVR::CatchHResult([&] {
        if (!cookie)
            return E_POINTER;
        *cookie = 0;
        const LONG detection = StartDetection();
        *cookie = detection;
        // Synchronous: the same events, answered once the detection has ended.
        while (async == VARIANT_FALSE && detections_.count(detection))
            tessaly::com::waitServingApartment(20);
        return S_OK;
    });
    if (FAILED(hr))
        QVR::ReportError(hr, CLSID_VarnoXBCopiers, IID_IVarnoXBCopiers);
    return hr;
}

LONG CVarnoXBCopiers::StartDetection() {
    Detection running;
    throwIfFailed(CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER, IID_IDiscovererAsync,
                                   reinterpret_cast<void**>(&running.discoverer)));
    CComObject<CAutoDetection>* made = nullptr;
    throwIfFailed(CComObject<CAutoDetection>::CreateInstance(&made));
    running.callback = made;
    running.detection = made;
    const LONG cookie = tessaly::com::nextCookie();
    made->Attach(this, cookie);
    detections_[cookie] = running;
    LONG discovery = 0;
    if (const HRESULT hr = running.discoverer->DiscoverAsync(running.callback, &discovery); FAILED(hr)) {
        detections_.erase(cookie);
        made->Detach();
        throw ComError(hr, "the discovery did not start");
    }
    if (const auto started = detections_.find(cookie); started != detections_.end())
        started->second.discovery = discovery;
    return cookie;
}

void CVarnoXBCopiers::DetectionProgress(LONG cookie, BSTR ip, LONG index, LONG total) {
    if (detections_.count(cookie))
        Fire_OnAutoDetectProgress(ip, index, total, cookie);
}

void CVarnoXBCopiers::DetectionFound(LONG cookie, const std::string& ip, const ValidationRecord& record) {
    if (!detections_.count(cookie))
        return;
    const HRESULT hr = QVR::CatchHResult([&] {
        AddValidated({ip, {}, true}, record);
        return S_OK;
    });
    if (FAILED(hr))
        FireAddError(ip, hr);
}

void CVarnoXBCopiers::DetectionComplete(LONG cookie) {
    const auto ended = detections_.find(cookie);
    if (ended == detections_.end())
        return;
    const Detection detection = ended->second;
    detections_.erase(ended);
    detection.detection->Detach();
    Fire_OnAutoDetectionComplete(cookie);
}

bool CVarnoXBCopiers::CancelDetection(LONG cookie) {
    const auto running = detections_.find(cookie);
    if (running == detections_.end())
        return false;
    const Detection detection = running->second;
    detections_.erase(running);
    detection.detection->Detach();
    StopAside(detection.discoverer, detection.discovery);
    Fire_OnAutoDetectionComplete(cookie);
    return true;
}

} // namespace quellin
