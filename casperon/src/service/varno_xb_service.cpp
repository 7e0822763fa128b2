/*
 * Links one service element to the FTP server object held in server_. Client changes arrive in
 * OnBeforeChange, which tests a value, and then in OnAfterChange, which hands the setting on and
 * fires the property event. Server events travel the other way, from sink_ through the OnFTP
 * methods to the Fire operations. OnConstruct attaches to a server that is already running and
 * uses the usage count in the element to decide whether settings are exchanged; OnRelease gives
 * both up again.
 */
#include "service/varno_xb_service.h"

#include <array>

#include "com/comerror.h"
#include "com/remoting/activeobjects.h"
#include "com/runtime.h"
#include "errors/error_object.h"
#include "service/account_notifications.h"
#include "service/ftp_records.h"
#include "service/port_check.h"
#include "service/profile_rewrite.h"
#include "service/service_text.h"

namespace casperon {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

constexpr DWORD kFactoryContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// A filter notification: the mode of the filter type changed, or a list of it (by mode) did.
struct FilterChange {
    // Compared character for character with the notification's name, so the mixed letter case in
    // the table matters.
    std::u16string_view identifier;
    LONG type;
    bool modeChanged;
    // Read only when modeChanged is false; the mode rows carry 0 as a filler.
    LONG mode;
};
// Each address and extension list is reached by two identifiers, and either of them pushes the
// list of that type and mode.
constexpr std::array<FilterChange, 10> kFilterChanges{{
    {u"{EDE5928C-F8D0-44f6-A51B-BC0219F79DBE}", qvrFtpFilterType_ips, true, 0},
    {u"{1267AD6D-B35F-421d-8E59-35DDFCEBCD19}", qvrFtpFilterType_ips, false, qvrFtpSecurityMode_Allow},
    {u"{B4B507F5-8FDD-4895-917D-BD28CF47E29D}", qvrFtpFilterType_ips, false, qvrFtpSecurityMode_Deny},
    {u"{6D4F9DF8-4B1B-4df8-A9CF-AABAC1CC7C71}", qvrFtpFilterType_ips, false, qvrFtpSecurityMode_Allow},
    {u"{C33B97B9-8A50-4fca-AEED-F6BE3CCF4DB0}", qvrFtpFilterType_ips, false, qvrFtpSecurityMode_Deny},
    {u"{510EAF9D-4A78-4051-92A2-74BDB43FA3BE}", qvrFtpFilterType_exts, true, 0},
    {u"{52E43F1E-0637-4662-9FD2-C40DE2F30F65}", qvrFtpFilterType_exts, false, qvrFtpSecurityMode_Allow},
    {u"{11564812-5ED6-4b35-A33F-09F2CA0F295D}", qvrFtpFilterType_exts, false, qvrFtpSecurityMode_Deny},
    {u"{70479059-FE94-4b10-8D61-32CDAD57131A}", qvrFtpFilterType_exts, false, qvrFtpSecurityMode_Allow},
    {u"{21261048-6310-4dce-A120-4E5F1CA1296C}", qvrFtpFilterType_exts, false, qvrFtpSecurityMode_Deny},
}};

// The port a notification carries: a 16- or 32-bit integer, else 0.
LONG PortOf(const VARIANT& value) {
    return value.vt == VT_I2 ? value.iVal : value.vt == VT_I4 ? value.lVal : 0;
}

bool IsBooleanLike(const VARIANT& value) {
    return value.vt == VT_BOOL || value.vt == VT_I2;
}

// A copy of an event's data; a copy that fails goes as VT_ERROR with its code.
CComVariant CopyOfData(const VARIANT& data) {
    CComVariant copy;
    if (const HRESULT hr = VariantCopy(&copy, &data); FAILED(hr))
        return CComVariant(static_cast<int>(hr), VT_ERROR);
    return copy;
}

} // namespace

CVarnoXBService::CVarnoXBService() = default;
CVarnoXBService::~CVarnoXBService() = default;

// Any answer but S_OK throws, S_FALSE included, so callers that must return an HRESULT need
// CatchHResult or a try block around it.
CComPtr<IXMLDOMElement> CVarnoXBService::Element() const {
    CComPtr<IXMLDOMElement> element;
    if (GetNode(&element) != S_OK)
        throw ComError(TLB_QVR_E_INVALIDOBJ);
    return element;
}

HRESULT CVarnoXBService::get_ID(BSTR* id) {
    if (!id)
        return E_POINTER;
    *id = CComBSTR(u"ftp").Detach();
    return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVarnoXBService::get_Properties(IVarnoXBProperties** properties) {
    if (!properties)
        return E_POINTER;
    *properties = nullptr;
    return QVR::CatchHResult([&] {
        CComPtr<IVarnoXBClassFactory> factory;
        throwIfFailed(CoGetClassObject(CLSID_VarnoXBProperties, kFactoryContext, nullptr,
                                       IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory)));
        const CComBSTR path(std::u16string(m_bstrPath.view()) + u"/properties");
        CComPtr<IDispatch> created;
        throwIfFailed(factory->CreateInstance(nullptr, m_spDocument, path,
                                              static_cast<IVarnoXBService*>(this), FALSE, IID_IDispatch,
                                              reinterpret_cast<void**>(&created)));
        return created->QueryInterface(IID_IVarnoXBProperties, reinterpret_cast<void**>(properties));
    });
}

HRESULT CVarnoXBService::get_url(BSTR* url) {
    if (!url)
        return E_POINTER;
    *url = nullptr;
    CComBSTR host, port;
    if (!GetPropertyText(u"hostip", host) || !GetPropertyText(u"port", port))
        return Reporter::ReportErrorRet(TLB_QVR_E_FAILEDTOGETURLINFO, TLB_QVR_E_FAILEDTOGETURLINFO);
    // The port passes through LeadingNumber, so stored text "21 " gives ?port=21 and text without
    // digits gives ?port=0.
    const std::string text = "ftp://" + host.utf8() + "?port=" + std::to_string(LeadingNumber(port.view()));
    *url = CComBSTR(text).Detach();
    return *url ? S_OK : E_OUTOFMEMORY;
}

// The port text is read only for the error message, so a failed read does not stop the start; the
// message then shows port 0 if the text stayed empty.
HRESULT CVarnoXBService::Start() {
    CComBSTR port;
    GetPropertyText(u"port", port);
    HRESULT hr = GetServerObject();
    if (SUCCEEDED(hr))
        hr = server_->Start();
    QvrServiceStatus status = ServiceStopped;
    if (SUCCEEDED(hr))
        hr = server_->Status(&status);
    // A successful Start is not taken as proof that the service runs: any status but
    // ServiceStarted brings one more attempt, whose result is final.
    if (SUCCEEDED(hr) && status != ServiceStarted)
        hr = server_->Start();
    if (SUCCEEDED(hr))
        return S_OK;
    if (hr == TLB_QVR_E_FTPPORTISUSED)
        return Reporter::ReportErrorRet(TLB_QVR_E_SPECIFICFTPPORTISUSED, TLB_QVR_E_SPECIFICFTPPORTISUSED,
                                        static_cast<int>(LeadingNumber(port.view())));
    return Reporter::ReportErrorRet(hr, hr);
}

HRESULT CVarnoXBService::Stop() {
    if (const HRESULT hr = GetServerObject(); FAILED(hr))
        return hr;
    const HRESULT hr = server_->Stop();
    // Success codes other than S_OK, such as S_FALSE, are flattened to S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CVarnoXBService::Status(QvrServiceStatus* status) {
    HRESULT hr = GetServerObject();
    // A null status is noticed only once a server is held, and it is reported with the same error
    // as a server that fails to answer.
    if (SUCCEEDED(hr))
        hr = status ? server_->Status(status) : E_POINTER;
    return FAILED(hr)
               ? Reporter::ReportErrorRet(TLB_QVR_E_FAILEDTOGETFTPSTATUS, TLB_QVR_E_FAILEDTOGETFTPSTATUS)
               : hr;
}

HRESULT CVarnoXBService::get_Parent(IDispatch** parent) {
    return GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
}

HRESULT CVarnoXBService::get_visible(VARIANT_BOOL* visible) {
    if (!visible)
        return E_INVALIDARG;
    *visible = VARIANT_FALSE;
    // Asking for visibility never starts a server; without one the answer is simply VARIANT_FALSE.
    if (!server_)
        return S_OK;
    const HRESULT hr = QVR::CatchHResult([&] {
        FtpRecords<tagFTPPROPERTY> asked(1);
        asked[0].bstrPropName = CComBSTR(u"visible").Detach();
        throwIfFailed(server_->GetProps(1, asked.get()));
        // GetProps can succeed as a call while the single property failed, so its own lErr is
        // checked as well.
        if (asked[0].lErr != 0)
            throw ComError(TLB_QVR_E_FAILEDTOGETVISIBLEINFO);
        CComVariant converted;
        throwIfFailed(VariantChangeType(&converted, &asked[0].vValue, 0, VT_BOOL));
        *visible = converted.boolVal == VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
    return FAILED(hr) ? Reporter::ReportErrorRet(hr, hr) : hr;
}

HRESULT CVarnoXBService::put_visible(VARIANT_BOOL visible) {
    const HRESULT hr = QVR::CatchHResult([&] {
        // The server must be obtained first, because get_visible would otherwise report
        // VARIANT_FALSE and a request to hide would end as unchanged.
        throwIfFailed(GetServerObject());
        VARIANT_BOOL current = VARIANT_FALSE;
        throwIfFailed(get_visible(&current));
        // current is -1 or 0 here, so a client that passes 1 never matches and "true" is sent even
        // if the server is already visible.
        if (static_cast<SHORT>(current) == static_cast<SHORT>(visible))
            return S_OK;
        SetServerStringProperty(u"visible", visible == 0 ? u"false" : u"true");
        return S_OK;
    });
    return FAILED(hr) ? Reporter::ReportErrorRet(hr, hr) : hr;
}

// An unsuitable value is answered with S_FALSE, not with an error, and names without a test pass
// with S_OK. A port in a type PortOf does not read, such as a string, is tested as 0.
HRESULT CVarnoXBService::OnBeforeChange(BSTR name, VARIANT value) {
    if (const HRESULT hr = GetServerObject(); FAILED(hr))
        return hr;
    const std::u16string_view changed = tessaly::com::view(name);
    if (changed == u"port")
        return TestPort(PortOf(value)) ? S_OK : S_FALSE;
    if (changed == u"keeporiginal" || changed == u"backward_compatible")
        return IsBooleanLike(value) ? S_OK : S_FALSE;
    return S_OK;
}

// The text sent to the server is read from the element, not from value, so the element must
// already hold the new setting. Any failure on the way leaves before the event is fired, so
// clients are not told of a change that did not get through.
HRESULT CVarnoXBService::OnAfterChange(BSTR name, VARIANT value) {
    const HRESULT hr = QVR::CatchHResult([&] {
        throwIfFailed(GetServerObject());
        const std::u16string_view changed = tessaly::com::view(name);
        bool handled = true;
        const auto sendPropertyText = [&](std::u16string_view property) {
            CComBSTR text;
            if (!GetPropertyText(property, text))
                throw ComError(TLB_QVR_E_FTPFAILEDTOSETPROPS);
            SetServerStringProperty(property, text.view());
            return text;
        };
        const auto filter = std::find_if(kFilterChanges.begin(), kFilterChanges.end(),
                                         [&](const FilterChange& f) { return f.identifier == changed; });
        if (changed == u"port") {
            CComBSTR text;
            if (!GetPropertyText(u"port", text))
                throw ComError(TLB_QVR_E_FTPFAILEDTOSETPROPS);
            const LONG port = LeadingNumber(text.view());
            // Nothing is sent only when the element and value both hold 80; 21 in both is still
            // sent and still updates the profiles.
            if (!(port == PortOf(value) && port == 80)) {
                SetServerStringProperty(u"port", text.view());
                UpdateProfilesPort(Element(), port);
            }
        } else if (changed == u"keeporiginal" || changed == u"backward_compatible") {
            if (IsBooleanLike(value))
                sendPropertyText(changed);
        } else if (IsAccountChange(changed)) {
            handled = PushAccountChange(name, value);
        } else if (changed == kPasswordChanged) {
            MarkUserProfilesForUpdate(Element(), value);
        } else if (changed == u"autoprofileupdate") {
            sendPropertyText(changed);
        } else if (filter != kFilterChanges.end()) {
            CComPtr<IVarnoXBFTPFilter> object;
            if (value.vt != VT_DISPATCH || !value.pdispVal)
                throw ComError(E_INVALIDARG);
            throwIfFailed(
                value.pdispVal->QueryInterface(IID_IVarnoXBFTPFilter, reinterpret_cast<void**>(&object)));
            QvrFtpSecurityMode mode = qvrFtpSecurityMode_Allow;
            // The mode is fetched and checked for both kinds of filter change, but only a mode
            // change sends it; a list change uses the mode from the table row.
            throwIfFailed(object->get_FilterMode(static_cast<QvrFtpFilterType>(filter->type), &mode));
            if (mode != qvrFtpSecurityMode_Allow && mode != qvrFtpSecurityMode_Deny)
                throw ComError(E_INVALIDARG);
            throwIfFailed(filter->modeChanged ? SetServerSecurityMode(filter->type, mode)
                                              : PushFilterList(filter->type, filter->mode));
        }
        // Only PushAccountChange can clear handled and so suppress the event; a name that matches
        // no branch is still announced.
        if (handled)
            Fire_OnPropertyChanged(name, CComVariant(value));
        return S_OK;
    });
    return FAILED(hr) ? Reporter::ReportErrorRet(hr, hr) : hr;
}

HRESULT CVarnoXBService::OnLoadNotify(BOOL* skipChildren) {
    if (!skipChildren)
        return E_INVALIDARG;
    return UpdateHostAddress(skipChildren);
}

HRESULT CVarnoXBService::OnSaveNotify(BOOL* skipChildren) {
    if (!skipChildren)
        return E_INVALIDARG;
    return CommitPreviousValues(skipChildren);
}

// The %id% goes out literally; it is not filled in here.
HRESULT CVarnoXBService::GetObjectRef(BSTR* objectRef) {
    if (!objectRef)
        return E_INVALIDARG;
    *objectRef = CComBSTR(u"/casperon/services/service[@serviceID='%id%']").Detach();
    return *objectRef ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVarnoXBService::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_FAIL;
    *clsid = CLSID_VarnoXBService;
    return S_OK;
}

HRESULT CVarnoXBService::FindRunningServer(CComPtr<IVarnoQuarrine>& server) {
    HRESULT hr = E_FAIL;
    // The wait follows each failed attempt, the second included, so a caller without a running
    // server pays for both waits.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CComPtr<IUnknown> active;
        hr = GetActiveObject(CLSID_VarnoXBQuarrine, nullptr, &active);
        if (SUCCEEDED(hr))
            hr = active->QueryInterface(IID_IVarnoQuarrine, reinterpret_cast<void**>(&server));
        if (SUCCEEDED(hr))
            return S_OK;
        tessaly::com::waitServingApartment(1000);
    }
    return hr;
}

// The element's data is refreshed before any server is looked for. Finding none is no failure: the
// object is then complete without a server, and GetServerObject has to supply one when a later
// call needs it.
HRESULT CVarnoXBService::OnConstruct() {
    if (const HRESULT hr = Init(); FAILED(hr))
        return hr;
    if (const HRESULT hr = RefreshServiceData(); FAILED(hr))
        return hr;
    CComPtr<IVarnoQuarrine> running;
    if (FAILED(FindRunningServer(running)))
        return S_OK;
    if (!server_)
        server_ = running;
    const HRESULT hr = QVR::CatchHResult([&] {
        QvrFtpInitState state = qvrFtpNotInitialized;
        throwIfFailed(server_->IsInitialized(&state));
        // A server that is still initializing is kept, but no settings are exchanged and the usage
        // count is not raised.
        if (state == qvrFtpInitializing)
            return S_OK;
        // Only the first user exchanges settings. An initialized server that answers 0 to
        // IsOveridable wins, and its settings are pulled into the element; in every other case the
        // element's settings are pushed. With a count of 1 or more, both steps are skipped and
        // only the count goes up.
        if (ReadUsageCount() == 0) {
            LONG overridable = 1;
            if (state == qvrFtpInitialized)
                throwIfFailed(server_->IsOveridable(&overridable));
            if (state == qvrFtpInitialized && overridable == 0) {
                if (!PullProperties())
                    throw ComError(TLB_QVR_E_FTPFAILEDTOGETPROPS);
                if (!PullUsers())
                    throw ComError(TLB_QVR_E_FTPFAILEDTOGETUSERS);
                throwIfFailed(PullExtensionLists());
                throwIfFailed(PullIpLists());
            } else {
                throwIfFailed(PushEverything());
            }
        }
        if (!RaiseUsageCount())
            throw ComError(TLB_QVR_E_OBJCREATION);
        return S_OK;
    });
    return FAILED(hr) ? Reporter::ReportErrorRet(hr, hr) : hr;
}

// The order matters: the sink is detached while server_ is still held, since DispEventUnadvise
// needs it, and the count is lowered before Term because that goes through Element. Without a
// server the count is left alone.
void CVarnoXBService::OnRelease() {
    if (sink_) {
        sink_->DispEventUnadvise(server_);
        sink_.reset();
    }
    if (server_) {
        LowerUsageCount();
        server_.Release();
    }
    Term();
}

// An empty count element reads as 0 and so marks a first user, while a missing one gives -1, which
// makes OnConstruct skip the exchange of settings.
LONG CVarnoXBService::ReadUsageCount() const {
    CComPtr<IXMLDOMNode> count;
    if (FAILED(Element()->selectSingleNode(CComBSTR(u"count"), &count)) || !count)
        return -1;
    CComBSTR text;
    throwIfFailed(count->get_text(&text));
    return LeadingNumber(text.view());
}

// Returns the number that was stored before if it wrote, or value itself if the text already
// matched or there is no count element. Going from 2 to 3 returns 2. A caught exception gives -1,
// which callers take as failure.
LONG CVarnoXBService::WriteUsageCount(LONG value) {
    if (value < 0)
        return 0;
    try {
        CComPtr<IXMLDOMNode> count;
        throwIfFailed(Element()->selectSingleNode(CComBSTR(u"count"), &count));
        if (!count)
            return value;
        CComBSTR text;
        throwIfFailed(count->get_text(&text));
        const std::string wanted = std::to_string(value);
        if (text.utf8() == wanted)
            return value;
        const LONG previous = LeadingNumber(text.view());
        throwIfFailed(count->put_text(CComBSTR(wanted)));
        return previous;
    } catch (const std::exception&) {
        return -1;
    }
}

// A missing count element does not count as failure: -1 becomes 0, and WriteUsageCount hands that
// 0 back without writing.
bool CVarnoXBService::RaiseUsageCount() {
    const LONG count = ReadUsageCount() + 1;
    return count != -1 && WriteUsageCount(count) != -1;
}

// A count of 0 or a missing element gives false with nothing written, so the stored number is
// never taken below zero.
bool CVarnoXBService::LowerUsageCount() {
    const LONG count = ReadUsageCount();
    return count > 0 && WriteUsageCount(count - 1) != -1;
}

// One sink serves all registrations, so later calls find sink_ set and leave it. If memory runs
// out, sink_ stays empty and the answer is still S_OK; the next call tries again.
HRESULT CVarnoXBService::AdviseServer() {
    if (const HRESULT hr = GetServerObject(); FAILED(hr))
        return hr;
    if (!sink_) {
        try {
            sink_ =
                std::make_unique<CVarnoXBFTPSimpleSink>(static_cast<IVarnoXBServiceInternal*>(this), server_);
        } catch (const std::bad_alloc&) {
        }
    }
    return S_OK;
}

// The sink goes only when the registrations were counted and none is left; a count that fails also
// gives something other than S_OK and keeps the sink in place.
void CVarnoXBService::UnadviseServer() {
    if (!sink_ || QVR::CatchHResult([&] { return m_vec.GetRegistrations() > 0 ? S_FALSE : S_OK; }) != S_OK)
        return;
    sink_->DispEventUnadvise(server_);
    sink_.reset();
}

HRESULT CVarnoXBService::OnFTPStart() {
    Fire_OnServiceStart();
    return S_OK;
}

HRESULT CVarnoXBService::OnFTPStop() {
    Fire_OnServiceStop();
    return S_OK;
}

HRESULT CVarnoXBService::OnFTPUserConnected(BSTR ip, BSTR user, VARIANT data) {
    // Copying the data or the texts can throw, and CatchHResult stops that here. Its result is
    // dropped, so the server gets S_OK whatever happened while firing.
    QVR::CatchHResult([&] { return Fire_OnConnect(ip, user, CopyOfData(data)); });
    return S_OK;
}

HRESULT CVarnoXBService::OnFTPUserDisconnected(BSTR user) {
    QVR::CatchHResult([&] { return Fire_OnDisconnect(user); });
    return S_OK;
}

HRESULT CVarnoXBService::OnFTPBeginDataTransfer(BSTR ip, LONG mode, LONG type, VARIANT data) {
    QVR::CatchHResult([&] { return Fire_OnBeginDataTransfer(ip, mode, type, CopyOfData(data)); });
    return S_OK;
}

HRESULT CVarnoXBService::OnFTPDataTransferComplete(BSTR ip, LONG bytes) {
    QVR::CatchHResult([&] { return Fire_OnDataTransferComplete(ip, bytes); });
    return S_OK;
}

HRESULT CVarnoXBService::OnFTPError(BSTR text, LONG code) {
    QVR::CatchHResult([&] {
        const std::string description = tessaly::com::toUtf8(tessaly::com::view(text));
        CComPtr<IVarnoXBError> error;
        // Attach takes over the reference the new error object comes with, so it is released once
        // the event has been fired. A null text stays a null description instead of becoming an
        // empty one.
        error.Attach(QVR::CreateVarnoXBError(&CLSID_VarnoXBQuarrine, text ? description.c_str() : nullptr,
                                             &IID_IVarnoXBService, code));
        return Fire_OnFTPError(error);
    });
    return S_OK;
}

} // namespace casperon
