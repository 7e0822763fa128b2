/*
 * Shares one server object among all COM clients and decides, on a separate thread, when the
 * server may end. RegisterClassObject makes the object and its factory; StartMonitor must be
 * called on the thread that is to receive the notices. SignalShutdown then wakes the monitor,
 * NoteActivity during the wait keeps the server going, and Stop joins the monitor before it
 * revokes and closes the object.
 */
#include "application/quarrine_module.h"

#include <cstdint>
#include <system_error>

#include "com/classfactory.h"
#include "com/comobject.h"
#include "com/objectroot.h"
#include "com/runtime.h"
#include "errors/messages.h"
#include "os/window_message.h"
#include "server/varno_xb_quarrine.h"

namespace quarrine {

namespace {

constexpr std::chrono::milliseconds kReconnectNotice{2000};

// The class object: every client gets the process's one object.
class CQuarrineClassFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(CQuarrineClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        return outer ? CLASS_E_NOAGGREGATION : object->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    CComPtr<IVarnoQuarrine> object;
};

} // namespace

CQuarrineModule::CQuarrineModule(tessaly::ftp::CFTPLogger& log, std::chrono::milliseconds grace)
    : log_(log), grace_(grace) {}

CQuarrineModule::~CQuarrineModule() {
    Stop();
}

void CQuarrineModule::Stop() {
    // Set before the event, so that the woken monitor sees it and returns instead of starting a
    // shutdown notice. Stop may run twice, as the destructor calls it again: by then the thread is
    // joined, the cookie is 0 and object_ is null.
    stopping_ = true;
    shutdown_.set();
    if (monitor_.joinable())
        monitor_.join();
    monitoring_ = false;
    RevokeClassObject();
}

HRESULT CQuarrineModule::RegisterClassObject(CQuarrineApp& app) {
    if (const HRESULT hr = CVarnoXBQuarrine::Create(app, object_); FAILED(hr))
        return hr;
    auto* factory = new (std::nothrow) CComObjectNoLock<CQuarrineClassFactory>();
    if (!factory)
        return E_OUTOFMEMORY;
    CComPtr<IUnknown> held(static_cast<IClassFactory*>(factory));
    factory->object = object_;
    return CoRegisterClassObject(CLSID_VarnoXBQuarrine, held, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                 &classCookie_);
}

void CQuarrineModule::RevokeClassObject() {
    // Revoked before Close, so that no new client is handed the object while it closes. The cookie
    // is 0 if registration failed.
    if (classCookie_)
        CoRevokeClassObject(classCookie_);
    classCookie_ = 0;
    if (object_)
        static_cast<CVarnoXBQuarrine*>(object_.p)->Close();
    object_.Release();
}

bool CQuarrineModule::StartMonitor() {
    // Both fields are set before the thread starts, because it reads mainThread_ and clears
    // monitoring_ itself at its end.
    mainThread_ = GetCurrentThreadId();
    monitoring_ = true;
    try {
        monitor_ = std::thread([this] { MonitorShutdown(); });
    } catch (const std::system_error&) {
        monitoring_ = false;
        return false;
    }
    return true;
}

bool CQuarrineModule::SignalShutdown() {
    if (!monitoring_)
        return false;
    shutdown_.set();
    return true;
}

void CQuarrineModule::MonitorShutdown() {
    for (;;) {
        shutdown_.wait();
        if (stopping_)
            return;
        PostNotice(TLB_QVR_S_FTPABOUTTOSHUTDOWN);
        // Each further signal restarts the wait and clears activity_: with 5000 ms, a second
        // signal after 3 s moves the end to 8 s. Only a wait that runs out leads on.
        do {
            activity_ = false;
        } while (shutdown_.wait(grace_) == tessaly::os::WaitResult::Signaled && !stopping_);
        if (stopping_)
            return;
        if (!activity_)
            break;
        PostNotice(TLB_QVR_S_QUARRINERECONNECT);
        // Sleeps the 2000 ms in 20 steps of 100 ms, so that Stop need not wait out the whole
        // notice.
        for (auto waited = std::chrono::milliseconds(0); waited < kReconnectNotice && !stopping_;
             waited += std::chrono::milliseconds(100))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        PostNotice(S_OK);
    }
    // Cleared before the end is posted, so that SignalShutdown returns false from here on.
    monitoring_ = false;
    log_.Log("CQuarrineModule::MonitorShutdown() - End of the server");
    PostThreadMessage(mainThread_, WM_SHUTDOWNSERVER, 0, 0);
}

void CQuarrineModule::PostNotice(HRESULT messageId) {
    if (messageId != S_OK)
        log_.Log("CQuarrineModule::MonitorShutdown() - 0x%lx %s", static_cast<std::uint32_t>(messageId),
                 QVR::GetHResultMessage(messageId, {}).value_or(""));
    PostThreadMessage(mainThread_, WM_SHUTDOWNNOTICE, 0, static_cast<LPARAM>(messageId));
}

} // namespace quarrine
