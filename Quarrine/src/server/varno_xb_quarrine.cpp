/*
 * Binds the server object to the engine, a window and the running object table, and undoes this in
 * Detach, which both Close and the destructor reach. A non-null app_ marks the object as attached,
 * so a repeated Detach does nothing. Start and Stop call the tray directly, while the instance
 * requests go through Post and return before they are carried out.
 */
#include "server/varno_xb_quarrine.h"

#include "application/quarrine_app.h"
#include "com/comobject.h"
#include "com/remoting/activeobjects.h"
#include "os/message_queue.h"

namespace quarrine {

HRESULT CVarnoXBQuarrine::Create(CQuarrineApp& app, CComPtr<IVarnoQuarrine>& object) {
    object.Release();
    CComObject<CVarnoXBQuarrine>* made = nullptr;
    if (const HRESULT hr = CComObject<CVarnoXBQuarrine>::CreateInstance(&made); FAILED(hr))
        return hr;
    // Takes the first reference. Each early return below drops it, which destroys the object and
    // lets Detach undo the steps already done.
    CComPtr<IVarnoQuarrine> held(made);
    // Set before the sink, the window and the registration, because Detach undoes nothing while
    // app_ is null.
    made->app_ = &app;
    app.Server().AddEventSink(made);
    made->window_ = tessaly::os::MessageQueue::current().createWindow(
        [](HWND, UINT, WPARAM, LPARAM) { return LRESULT{0}; });
    if (!made->window_)
        return E_FAIL;
    if (const HRESULT hr =
            RegisterActiveObject(held, CLSID_VarnoXBQuarrine, ACTIVEOBJECT_WEAK, &made->activeCookie_);
        FAILED(hr))
        return hr;
    object = std::move(held);
    return S_OK;
}

CVarnoXBQuarrine::~CVarnoXBQuarrine() {
    Detach();
}

void CVarnoXBQuarrine::Close() {
    if (!app_)
        return;
    // The registration first: disconnecting ends the published name's export too.
    if (activeCookie_)
        RevokeActiveObject(activeCookie_, nullptr);
    // Cleared so that Detach does not revoke the same registration again.
    activeCookie_ = 0;
    CoDisconnectObject(static_cast<IVarnoQuarrine*>(this), 0);
    Detach();
}

void CVarnoXBQuarrine::Detach() {
    if (!app_)
        return;
    app_->Server().RemoveEventSink(this);
    if (activeCookie_)
        RevokeActiveObject(activeCookie_, nullptr);
    activeCookie_ = 0;
    if (window_)
        DestroyWindow(window_);
    window_ = nullptr;
    // Last, since the steps above still need the engine.
    app_ = nullptr;
}

void CVarnoXBQuarrine::AfterCall() {
    PostMessage(window_, WM_NULL, 0, 0);
}

void CVarnoXBQuarrine::Post(UINT message, WPARAM wParam) {
    PostMessage(app_->Tray().Window(), message, wParam, 0);
    AfterCall();
}

HRESULT CVarnoXBQuarrine::Start() {
    AfterCall();
    if (app_->Server().IsRunning())
        return S_FALSE;
    // The loading ends with the start of the server on its own port when it succeeds.
    if (app_->IsLoadingDue())
        return S_OK;
    // The tray hears of the start only when it succeeded; a failure goes back to the caller
    // unchanged.
    const HRESULT hr = app_->Tray().StartServer();
    if (FAILED(hr))
        return hr;
    app_->Tray().OnStartQuarrine();
    return hr;
}

HRESULT CVarnoXBQuarrine::Stop() {
    AfterCall();
    if (app_->Server().IsRunning())
        app_->Tray().OnStopQuarrine();
    return S_OK;
}

HRESULT CVarnoXBQuarrine::Status(QvrServiceStatus* status) {
    if (!status)
        return E_POINTER;
    *status = app_->Server().IsRunning() ? ServiceStarted : ServiceStopped;
    return S_OK;
}

HRESULT CVarnoXBQuarrine::IsInitialized(QvrFtpInitState* state) {
    if (!state)
        return E_POINTER;
    *state = static_cast<QvrFtpInitState>(app_->Server().GetInitState());
    return S_OK;
}

HRESULT CVarnoXBQuarrine::IsOveridable(LONG* value) {
    if (!value)
        return E_POINTER;
    *value = app_->IsOverridable() ? 1 : 0;
    return S_OK;
}

HRESULT CVarnoXBQuarrine::StartPeriodicProfileUpdate(BSTR interval) {
    AfterCall();
    if (app_->Tray().Window())
        app_->Tray().OnPeriodicInterval(tessaly::com::toUtf8(tessaly::com::view(interval)));
    return S_OK;
}

HRESULT CVarnoXBQuarrine::UpdateProfileNow() {
    app_->Tray().OnUpdateNow();
    return S_OK;
}

HRESULT CVarnoXBQuarrine::ExitServer() {
    Post(WM_EXITSERVER);
    return S_OK;
}

HRESULT CVarnoXBQuarrine::ShowAbout() {
    Post(WM_SHOWABOUT, 100);
    return S_OK;
}

HRESULT CVarnoXBQuarrine::ShowScanNotifier() {
    Post(WM_SHOWSCANNOTIFIER, 100);
    return S_OK;
}

HRESULT CVarnoXBQuarrine::ExecMenuItem(LONG commandId) {
    Post(WM_COMMAND, static_cast<WPARAM>(commandId));
    return S_OK;
}

DWORD CVarnoXBQuarrine::AddConnection(DWORD extconn, DWORD) {
    if (!(extconn & EXTCONN_STRONG))
        return 0;
    // Connections may still come after Detach, so they are counted even without the program.
    if (app_)
        app_->Module().NoteActivity();
    return ++strongConnections_;
}

DWORD CVarnoXBQuarrine::ReleaseConnection(DWORD extconn, DWORD, BOOL lastReleaseCloses) {
    // The zero check keeps the unsigned count from wrapping to 4294967295 on a surplus release.
    if (!(extconn & EXTCONN_STRONG) || strongConnections_ == 0)
        return 0;
    // Going from 2 to 1 only counts. Going from 1 to 0 closes the program if the caller asked for
    // it and the object is still attached.
    if (--strongConnections_ == 0 && lastReleaseCloses && app_) {
        CoDisconnectObject(static_cast<IVarnoQuarrine*>(this), 0);
        PostMessage(app_->Tray().Window(), WM_CLOSE, 0, 0);
    }
    return strongConnections_;
}

} // namespace quarrine
