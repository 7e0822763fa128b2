/*
 * Maps option names to members of the options object through one table, so setting and reading a
 * flag share one lookup and QFactor alone is handled apart. The limits of a web-upgrade install
 * are applied when a value is stored, so a reader gets the value already limited. The run opens
 * the log first, then deletes the job file if that option is on, and hands the input path back as
 * the output.
 */
#include "steps/image_step.h"

#include <array>

#include <unistd.h>

#include "XBSDKLib.h"
#include "com/bstr.h"
#include "log/flow_events.h"
#include "log/flow_logger.h"
#include "os/event_log.h"
#include "steps/step_values.h"

namespace draventh {
namespace {

constexpr int kWebUpgradeQFactor = 35;

struct Flag {
    std::u16string_view name;
    bool CQVRImageOptionsDlg::*field;
    bool offOnWebUpgrade;
};
// A new flag needs a row here and a larger array size; SetOption and GetOption pick it up without
// a change.
constexpr std::array<Flag, 7> kFlags{{
    {u"Despeckle", &CQVRImageOptionsDlg::despeckle, false},
    {u"Straighten", &CQVRImageOptionsDlg::straighten, false},
    {u"AutoCrop", &CQVRImageOptionsDlg::autoCrop, false},
    {u"Compress", &CQVRImageOptionsDlg::compress, true},
    {u"ShowICTProgress", &CQVRImageOptionsDlg::showICTProgress, true},
    {u"Metadata/EmbedMetadata", &CQVRImageOptionsDlg::embedMetadata, true},
    {u"Metadata/DeleteMetadata", &CQVRImageOptionsDlg::deleteMetadata, true},
}};
constexpr std::u16string_view kQFactor = u"QFactor";

const Flag* FindFlag(std::u16string_view name) {
    for (const Flag& flag : kFlags)
        if (flag.name == name)
            return &flag;
    return nullptr;
}

} // namespace

HRESULT CQVRImageStep::ShowDialog(LONG) {
    return E_NOTIMPL;
}

HRESULT CQVRImageStep::SetOption(std::u16string_view name, const VARIANT& value) {
    if (const Flag* flag = FindFlag(name)) {
        if (value.vt != VT_BOOL && value.vt != VT_INT)
            return E_INVALIDARG;
        // The value is cut to 16 bits and just -1 counts as on: a VT_INT of 1 stores false, while
        // 65535 becomes -1 and stores true.
        const bool on = static_cast<SHORT>(value.vt == VT_BOOL ? value.boolVal : value.intVal) == -1;
        options_.*flag->field = on && !(options_.webUpgrade && flag->offOnWebUpgrade);
        return S_OK;
    }
    if (name == kQFactor) {
        if (value.vt != VT_INT && value.vt != VT_I4)
            return E_INVALIDARG;
        // lVal serves VT_INT too, because intVal and lVal share the same storage in the VARIANT
        // union.
        options_.qFactor = options_.webUpgrade ? kWebUpgradeQFactor : value.lVal;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CQVRImageStep::GetOption(std::u16string_view name, VARIANT* value) {
    if (!value)
        return E_POINTER;
    if (const Flag* flag = FindFlag(name)) {
        // VariantInit does not release what the variant held before, so the caller must pass an
        // empty one.
        VariantInit(value);
        value->vt = VT_BOOL;
        value->boolVal = options_.*flag->field ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (name == kQFactor)
        return NumberValue(options_.qFactor, VT_INT, value);
    return E_INVALIDARG;
}

HRESULT CQVRImageStep::EnhanceImages(const std::string& file, const std::string& jobFile,
                                     std::string& outPath, LONG) {
    CQVRFlowLogger& log = FlowLog();
    if (!log.OpenInDataFolder())
        return S_FALSE;
    log.Write("Start Execution of EnhanceImages for %s", file);
    // A deletion that fails gives S_FALSE, which passes SUCCEEDED; outPath is set in either case.
    const HRESULT hr = options_.deleteMetadata ? DeleteMetadataFile(jobFile) : S_OK;
    log.Write("Execution of EnhanceImages for %s got Succeeded", file);
    outPath = file;
    return hr;
}

HRESULT CQVRImageStep::SetMetadataObject(IUnknown* object, BSTR text) {
    metadataObject_ = object;
    metadataText_ = CComBSTR(tessaly::com::view(text));
    return S_OK;
}

HRESULT DeleteMetadataFile(const std::string& jobFile) {
    if (jobFile.empty()) {
        WriteFlowEvent(EVENTLOG_ERROR_TYPE, TLB_QVR_E_FILENOTFOUND);
        return S_FALSE;
    }
    return ::unlink(jobFile.c_str()) == 0 ? S_OK : S_FALSE;
}

} // namespace draventh
