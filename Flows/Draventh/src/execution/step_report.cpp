/*
 * Turns a step's result into one message text and sends it two ways. A table gives each step its
 * message numbers, the inserts these take and the form of the delivered value. The event log gets
 * the message number with its inserts, except for the image step, whose finished text is logged as
 * a generic string. The callback or event sink gets the formatted text as a string.
 */
#include "execution/step_report.h"

#include <array>
#include <filesystem>
#include <vector>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comvariant.h"
#include "framework/locale.h"
#include "log/flow_events.h"
#include "os/event_log.h"
#include "os/format_message.h"

namespace draventh {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kImageSucceeded = 0x42152029;
constexpr DWORD kImageFailed = 0x82152027;
constexpr DISPID kOnFlowEvent = 1;
constexpr LCID kUserDefaultLocale = 0x400;

enum class Inserts { NameFolderDetail, Detail, None, NameDetail };
enum class Value { Text, TextAndFile };

struct StepTexts {
    const char16_t* name;
    DWORD succeeded;
    DWORD failed;
    Inserts inserts;
    Value value;
};

// The rows must stand in the order of FlowStep, whose value is the index; a value beyond the table
// makes at() throw.
const StepTexts& TextsOf(FlowStep step) {
    static const std::array<StepTexts, 5> texts{{
        {u"Image", kImageSucceeded, kImageFailed, Inserts::None, Value::TextAndFile},
        {u"SendEmail", static_cast<DWORD>(TLB_QVR_I_SND_MAIL_SUCCESS),
         static_cast<DWORD>(TLB_QVR_E_SND_MAIL_FAIL), Inserts::None, Value::TextAndFile},
        {u"OverrdScanfileName", static_cast<DWORD>(TLB_QVR_I_RNFILE_SUCCESS),
         static_cast<DWORD>(TLB_QVR_E_RENAME_FILE_FAIL), Inserts::NameDetail, Value::Text},
        {u"MoveToFolder", static_cast<DWORD>(TLB_QVR_I_MOVEFILE_SUCCESS),
         static_cast<DWORD>(TLB_QVR_E_MOVEFILE_FAIL), Inserts::NameFolderDetail, Value::Text},
        {u"LaunchPgm", static_cast<DWORD>(TLB_QVR_I_LNH_APP_SUCCESS),
         static_cast<DWORD>(TLB_QVR_E_LNH_APP_FAIL), Inserts::Detail, Value::TextAndFile},
    }};
    return texts.at(static_cast<std::size_t>(step));
}

std::vector<std::string> InsertsOf(Inserts kind, const std::string& file, const std::string& detail) {
    const fs::path path(file);
    const std::string name = path.filename().string();
    std::string folder = path.parent_path().string();
    // The folder insert ends in one slash: "/out/a.pdf" gives "/out/", and "/a.pdf" gives "/" with
    // none added.
    if (!folder.ends_with('/'))
        folder += '/';
    // The order of the strings is the order of the message's inserts, so it has to match the
    // message text.
    switch (kind) {
    case Inserts::NameFolderDetail:
        return {name, folder, detail};
    case Inserts::Detail:
        return {detail};
    case Inserts::NameDetail:
        return {name, detail};
    case Inserts::None:
        break;
    }
    return {};
}

// The message of the module's table in its user-interface language, with the inserts.
std::string MessageText(DWORD id, const std::vector<std::string>& inserts) {
    const auto text = QVR::ModuleLocale().Resources().message(id);
    // An unknown message gives an empty text; the step is still logged and delivered.
    if (!text)
        return {};
    const std::vector<tessaly::os::FormatArg> args(inserts.begin(), inserts.end());
    return tessaly::os::formatMessage(*text, {}, args);
}

void Deliver(const std::u16string& event, const std::u16string& source, const std::string& value,
             const CReportTarget& target) {
    const CComVariant text{CComBSTR(std::string_view(value))};
    // A callback takes precedence, and the sink is used only without one. With neither, nothing is
    // delivered.
    if (target.callback) {
        target.callback->OnFlowEvent(CComBSTR(event), CComBSTR(source), text, target.cookie);
        return;
    }
    if (!target.sink)
        return;
    CComVariant cookie;
    cookie.vt = VT_UI4;
    cookie.ulVal = static_cast<ULONG>(target.cookie);
    // IDispatch takes its arguments last first, so the sink sees event, source, text and cookie,
    // the same order as the callback.
    CComVariant args[] = {cookie, text, CComVariant(CComBSTR(source)), CComVariant(CComBSTR(event))};
    DISPPARAMS params{args, nullptr, 4, 0};
    target.sink->Invoke(kOnFlowEvent, IID_NULL, kUserDefaultLocale, DISPATCH_METHOD, &params, nullptr,
                        nullptr, nullptr);
}

} // namespace

void ReportStepResult(HRESULT hr, FlowStep step, const std::optional<std::string>& detail,
                      const std::string& file, const CReportTarget& target) {
    const StepTexts& texts = TextsOf(step);
    const bool succeeded = SUCCEEDED(hr);
    const DWORD id = succeeded ? texts.succeeded : texts.failed;
    const std::vector<std::string> inserts = InsertsOf(texts.inserts, file, detail.value_or(""));
    const std::string text = MessageText(id, inserts);
    const WORD type = succeeded ? EVENTLOG_SUCCESS : EVENTLOG_ERROR_TYPE;
    if (step == FlowStep::Image) {
        std::string line = text;
        // The line end goes so that the file name follows on the same line, as in "text
        // /out/a.pdf". Only this copy is trimmed; the delivered text keeps its ending.
        while (line.ends_with('\n') || line.ends_with('\r'))
            line.pop_back();
        WriteFlowEvent(type, TLB_QVR_I_GENERIC_STRING, {line + " " + file});
    } else {
        WriteFlowEvent(type, id, inserts);
    }
    const std::u16string name(texts.name);
    // A successful rename arrives as event "OverrdScanfileName" from "QVR.OverrdScanfileName"; a
    // failed one as "error" from the same source, so the source tells which step failed.
    Deliver(succeeded ? name : u"error", u"QVR." + name, texts.value == Value::Text ? text : text + file,
            target);
}

} // namespace draventh
