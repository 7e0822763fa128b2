/*
 * Hands a file to the mail program as an attachment and turns the outcome into an HRESULT. An
 * OsError is also written to the event log, whereas a compose that returns false gives E_FAIL
 * without an event.
 */
#include "steps/mail_step.h"

#include <filesystem>

#include "XBSDKLib.h"
#include "framework/locale.h"
#include "log/flow_events.h"
#include "mail/mail.h"
#include "os/error.h"
#include "os/event_log.h"

namespace draventh {
namespace {

constexpr UINT kModuleNameString = 100;
constexpr UINT kMailSystemFailedString = 150;

// What a server would show in a box: the module's name and the text, in the event log.
void ReportMailSystemFailure(const std::string& reason) {
    // A missing string resource counts as empty, so the event is written in any case and carries
    // at least the reason.
    const auto& resources = QVR::ModuleLocale().Resources();
    const std::string text = std::string(resources.string(kModuleNameString).value_or("")) + ": " +
                             std::string(resources.string(kMailSystemFailedString).value_or("")) + " " +
                             reason;
    WriteFlowEvent(EVENTLOG_ERROR_TYPE, TLB_QVR_I_GENERIC_STRING, {text});
}

} // namespace

bool IsMailAvailable() {
    return tessaly::mail::isMailAvailable();
}

HRESULT SendScanByMail(const std::string& file, const std::string& jobFile) {
    if (file.empty() && jobFile.empty())
        return E_INVALIDARG;
    if (!IsMailAvailable())
        return E_FAIL;
    // The path "/out/scan.tif" gives "scan.tif;", used for both subject and body.
    const std::string text = std::filesystem::path(file).filename().string() + ";";
    try {
        return tessaly::mail::compose({text, text, {file}}) ? S_OK : E_FAIL;
    } catch (const tessaly::os::OsError& e) {
        ReportMailSystemFailure(e.what());
        return E_FAIL;
    }
}

} // namespace draventh
