// The idle work of the main thread: the first loading of the FTP service settings from the application
// document, then the initialisation check, the start after a loading and the icon of the state.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "application/quarrine_app.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "ftp/document_settings_source.h"
#include "ftp/service_settings.h"
#include "settings/config_attribute.h"
#include "upkeep/fail_record.h"
#include "xml/document.h"

namespace quarrine {

namespace {

constexpr char16_t kDocumentKey[] = u"8.306027";

} // namespace

// Covers the time before the loading and the loading itself. LoadSettings sets m_bLoadStarted at
// its beginning, so from then on m_bLoading alone keeps the answer true until the load returns.
bool CQuarrineApp::IsLoadingDue() const noexcept {
    const bool requested = m_bLoadWhenIdle || m_bProfileUpdateNo || m_bProfileUpdateYes || m_bScanNotifier ||
                           m_bAbout || m_bStart || m_bOpen || m_bPeriodicUpdate || m_bUpdateProfileNow;
    return (requested && !m_bLoadStarted) || m_bLoading;
}

bool CQuarrineApp::LoadSettings() {
    // Set before the work, so that a call coming in during the load does not begin a second one.
    // It is not reset after a failure, so OnIdle does not try again.
    m_bLoadStarted = true;
    server_.SetInitState(tessaly::ftp::FtpInit_Initializing);
    m_bLoading = true;
    const bool loaded = LoadFromXBSDK();
    m_bLoading = false;
    if (loaded) {
        logger_.Log("finished loading from XBSDK.");
        // The start itself is left to the next OnIdle, which runs it after the initialisation
        // check.
        m_bStartAfterLoad = true;
        return true;
    }
    logger_.Log("failed to load from XBSDK.");
    // The state stays failed until a client pushes the settings.
    server_.SetInitState(tessaly::ftp::FtpInit_Failed);
    // With no check pending after the failure, the failed state set above is left for a client to
    // change.
    server_.SetCheckPending(false);
    m_bStartAfterLoad = false;
    return false;
}

bool CQuarrineApp::OnIdle() {
    if ((m_bLoadWhenIdle || m_bProfileUpdateNo || m_bProfileUpdateYes || m_bScanNotifier || m_bAbout) &&
        !m_bLoadStarted) {
        logger_.Log("start loading from XBSDK...");
        LoadSettings();
        // Asks for another idle pass whether or not the load succeeded; the check, the start and
        // the icon are handled there.
        return true;
    }
    // Taken before the check and the start, so that a change of state made by either of them is
    // noticed below and the icon is redrawn just for a change.
    const tessaly::ftp::FtpInitState noted = server_.GetInitState();
    server_.CheckInitialization();
    if (m_bStartAfterLoad) {
        // Cleared before the call, so one load leads to one start even if idle work runs again
        // during it.
        m_bStartAfterLoad = false;
        tray_.OnStartQuarrine();
    }
    if (server_.GetInitState() != noted)
        tray_.ShowServerState();
    return false;
}

// Fetches the document's XML from a snapshot, cuts out the FTP service element and has it read
// into the engine. COM failures are thrown as ComError and end in the one handler below, which
// logs them and returns false.
bool CQuarrineApp::LoadFromXBSDK() {
    try {
        const CComPtr<IVarnoCasperon> application = GetCasperon();
        // A missing application object is turned into an error so that it takes the same logged
        // way out as a failed call.
        if (!application)
            throw tessaly::com::ComError(E_FAIL);
        CComPtr<IVarnoXBSnapshot> snapshot;
        tessaly::com::throwIfFailed(application->get_Snapshot(&snapshot));
        CComBSTR text;
        tessaly::com::throwIfFailed(snapshot->GetXML(CComBSTR(kDocumentKey), &text));
        tessaly::xml::Document document(tessaly::xml::Threading::Apartment);
        document.setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
        if (!document.loadXml(text.utf8())) {
            const tessaly::xml::ParseError error = document.parseError();
            logger_.Log("CQuarrineApp::LoadFromXBSDK() failed, error=%ld, reason=%s, source=%s\n",
                        static_cast<long>(error.errorCode), error.reason, error.srcText);
            return false;
        }
        const tessaly::xml::Node service =
            document.node().selectSingleNode("/casperon/services/service[@serviceID=\"ftp\"]");
        // A document without the FTP service ends the load as failed, with no log line of its own.
        if (!service)
            return false;
        tessaly::ftp::DocumentSettingsSource source(tessaly::com::toUtf16(service.xml()), logger_);
        // The result is kept rather than returned at once: the profile repair below runs even when
        // the settings could not be read.
        const HRESULT hr = tessaly::ftp::ReadFtpServiceNode(source, server_);
        if (FAILED(hr))
            logger_.Log("ReadFtpServiceNode() - Failed 0x%lx", static_cast<std::uint32_t>(hr));
        // The repair needs a request (yes or the default) and is skipped when measures are enabled
        // and AutoProfileAddDelete is true at the same time.
        if ((m_bProfileUpdateYes || m_bUseDefault) &&
            (!MeasuresEnabled() || !IsQvrConfigTrue("AutoProfileAddDelete"))) {
            std::string enabled;
            ReadConfigAttribute("profileUpdate", "enable", enabled);
            // Upper-casing makes "true" and "True" count as well. An attribute that leaves the
            // string empty means no repair.
            std::transform(enabled.begin(), enabled.end(), enabled.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            if (enabled == "TRUE") {
                // ProfileUpdateEnable() gives this value to others while the repair runs; it is
                // emptied again right after.
                m_strProfileUpdateEnable = enabled;
                RepairProfilesAtStart(application);
                m_strProfileUpdateEnable.clear();
            }
        }
        // Whether the repair worked does not count here: the answer depends on the reading of the
        // service element alone.
        return SUCCEEDED(hr);
    } catch (const tessaly::com::ComError& error) {
        logger_.Log("CQuarrineApp::LoadFromXBSDK() failed, error=0x%lx\n",
                    static_cast<std::uint32_t>(error.hr()));
        return false;
    }
}

} // namespace quarrine
