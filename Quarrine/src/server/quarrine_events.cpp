// The FTP server object as the engine's event sink: each report becomes an event of _IVarnoQuarrineEvents;
// the end of a session that uploaded files also becomes the tray's scan-job notice with the copier's name.
#include <climits>
#include <exception>

#include "application/quarrine_app.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "errors/messages.h"
#include "server/varno_xb_quarrine.h"
#include "settings/qvr_config_document.h"

namespace quarrine {

namespace {

using tessaly::com::throwIfFailed;
using tessaly::ftp::CFTPLogger;

// COM on the calling thread for the time of one report.
class ComForTheCall {
public:
    // The result is kept because the destructor depends on it.
    ComForTheCall() : hr_(CoInitialize(nullptr)) {}
    ~ComForTheCall() {
        // Every successful CoInitialize needs its own CoUninitialize, including one that returns
        // S_FALSE because the thread was already initialized. A failed call, such as
        // RPC_E_CHANGED_MODE, must not be balanced.
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    // A copy would uninitialize COM a second time for one initialization.
    ComForTheCall(const ComForTheCall&) = delete;
    ComForTheCall& operator=(const ComForTheCall&) = delete;

private:
    HRESULT hr_;
};

CComVariant Text(const std::string& text) {
    return CComVariant(CComBSTR(std::string_view(text)));
}

std::string Utf8(const CComBSTR& text) {
    return tessaly::com::toUtf8(text.view());
}

} // namespace

void CVarnoXBQuarrine::OnFTPStart() {
    // Declared before anything else, here and in the other reports, so that COM is up before the
    // event's variants are made and goes down after they are destroyed.
    ComForTheCall com;
    // The number tells the reports apart, from 1 here to 7 in OnFTPError; the list holds the
    // event's arguments.
    FireEvent(1, {});
}

void CVarnoXBQuarrine::OnFTPStop() {
    ComForTheCall com;
    FireEvent(2, {});
}

void CVarnoXBQuarrine::OnFTPUserConnected(int, const std::string& address, const std::string& user) {
    ComForTheCall com;
    // The unnamed int is not passed on, and the third argument stays an empty variant.
    FireEvent(3, {Text(address), Text(user), CComVariant()});
}

void CVarnoXBQuarrine::OnFTPUserDisconnected(int, const std::string& user) {
    ComForTheCall com;
    FireEvent(4, {Text(user)});
}

void CVarnoXBQuarrine::OnFTPBeginDataTransfer(const std::string& address, int direction, bool binary,
                                              const std::string& localPath) {
    ComForTheCall com;
    // Direction 1 is a put; any other value is reported as a get.
    const QvrTransferMode mode = direction == 1 ? TransferMode_put : TransferMode_get;
    const QvrTransferType type = binary ? TransferType_binary : TransferType_ascii;
    FireEvent(5, {Text(address), CComVariant(static_cast<int>(mode)), CComVariant(static_cast<int>(type)),
                  Text(localPath)});
}

void CVarnoXBQuarrine::OnFTPDataTransferComplete(const std::string& address, std::uint64_t bytes) {
    ComForTheCall com;
    // The lookup happens before the notice and the event, so both wait for it. The notice shows
    // the name, while the event below carries the plain address.
    const std::string name = GetCopierName(address);
    app_->Tray().PostScanJobNotice(
        QVR::GetHResultMessage(TLB_QVR_E_FILE_RECEIVED, QVR::FormatArgs(name.empty() ? address : name))
            .value_or(""));
    // The event carries a signed int but the count has 64 bits, so larger values are capped: 3 GiB
    // is reported as 2147483647.
    FireEvent(6, {Text(address), CComVariant(static_cast<int>(std::min<std::uint64_t>(bytes, INT_MAX)))});
}

void CVarnoXBQuarrine::OnFTPError(const std::string& text, HRESULT code) {
    ComForTheCall com;
    // Escaping applies to the log line; the event gets the text as it came.
    app_->Logger().Log("CVarnoXBQuarrine::OnFTPError() - %s", CFTPLogger::Escape(text));
    FireEvent(7, {Text(text), CComVariant(static_cast<int>(code))});
}

// Looks up a display name through Casperon's copier collection: the alias, else the name, else the
// DNS name, followed by the location. The result starts as the address and improves step by step,
// so a failure returns the best value so far: if the location cannot be read after the alias
// "Front desk" was found, "Front desk" is returned.
std::string CVarnoXBQuarrine::GetCopierName(const std::string& address) {
    CFTPLogger& log = app_->Logger();
    log.Log("CVarnoXBQuarrine::GetCopierName(%s) - Start", CFTPLogger::Escape(address));
    std::string name = address;
    try {
        CQvrConfigDocument config;
        // When the configuration does not open, the lookup goes on with an empty collection name.
        const std::string collection = config.Open(true) ? config.GetCollectionName("AvailableScanners") : "";
        const CComPtr<IVarnoCasperon> application = app_->GetCasperon();
        if (!application)
            throw tessaly::com::ComError(E_FAIL);
        CComPtr<IDispatch> created;
        throwIfFailed(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"),
                                                  CComVariant(CComBSTR(std::string_view(collection))),
                                                  CComVariant(), &created));
        CComPtr<IVarnoXBCopiers> copiers;
        throwIfFailed(created->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&copiers)));
        CComPtr<IVarnoXBCopier> copier;
        throwIfFailed(copiers->get_Item(Text(address), &copier));
        // A success code with a null object is raised as an error too, so it ends in the same
        // catch as a failed call.
        if (!copier)
            throw tessaly::com::ComError(E_FAIL);
        CComBSTR display;
        throwIfFailed(copier->get_Alias(&display));
        if (display.Length() == 0) {
            // A string of length 0 may still be allocated; the reset drops it before its address
            // is handed out again.
            display = CComBSTR();
            throwIfFailed(copier->get_Name(&display));
        }
        if (display.Length() == 0) {
            display = CComBSTR();
            throwIfFailed(copier->get_DNSName(&display));
        }
        if (display.Length() != 0)
            name = Utf8(display);
        CComVariant location;
        throwIfFailed(GetCopierProperty(copier, u"location", &location));
        // A location that is not a string or is empty adds nothing. "Front desk" with location
        // "Floor 2" becomes "Front desk (Floor 2)".
        if (location.vt == VT_BSTR && SysStringLen(location.bstrVal) != 0)
            name += " (" + tessaly::com::toUtf8(tessaly::com::view(location.bstrVal)) + ")";
    } catch (const std::exception&) {
        // The exception ends here, so a failed lookup does not keep OnFTPDataTransferComplete from
        // posting its notice and firing its event.
        log.Log("CVarnoXBQuarrine::GetCopierName() - Inside Catch");
    }
    log.Log("CVarnoXBQuarrine::GetCopierName(%s) - End", CFTPLogger::Escape(name));
    return name;
}

HRESULT CVarnoXBQuarrine::GetCopierProperty(IVarnoXBCopier* copier, const std::u16string& name,
                                            VARIANT* value) {
    // This is the answer when the copier or the value pointer is null. Otherwise the calls go from
    // the copier to its properties, to the named property and to its value, and the first failure
    // skips the rest; a null object after a success code counts as E_FAIL.
    HRESULT hr = E_POINTER;
    if (copier && value) {
        CComPtr<IVarnoXBProperties> properties;
        CComPtr<IVarnoXBProperty> property;
        hr = copier->get_Properties(&properties);
        if (SUCCEEDED(hr))
            hr = properties ? properties->get_Item(CComVariant(CComBSTR(name)), &property) : E_FAIL;
        if (SUCCEEDED(hr))
            hr = property ? property->get_Value(value) : E_FAIL;
    }
    if (FAILED(hr))
        app_->Logger().Log("CVarnoXBQuarrine::GetCopierProperty() - Inside Catch");
    // The failure is logged and also returned, which GetCopierName turns into an exception.
    return hr;
}

} // namespace quarrine
