#include "steps/image_step.h"

#include <array>

#include "steps/step_values.h"

namespace draventh {
namespace {

constexpr int kWebUpgradeQFactor = 35;

struct Flag {
    std::u16string_view name;
    bool CQVRImageOptionsDlg::*field;
    bool offOnWebUpgrade;
};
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
        const bool on = static_cast<SHORT>(value.vt == VT_BOOL ? value.boolVal : value.intVal) == -1;
        options_.*flag->field = on && !(options_.webUpgrade && flag->offOnWebUpgrade);
        return S_OK;
    }
    if (name == kQFactor) {
        if (value.vt != VT_INT && value.vt != VT_I4)
            return E_INVALIDARG;
        options_.qFactor = options_.webUpgrade ? kWebUpgradeQFactor : value.lVal;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CQVRImageStep::GetOption(std::u16string_view name, VARIANT* value) {
    if (!value)
        return E_POINTER;
    if (const Flag* flag = FindFlag(name)) {
        VariantInit(value);
        value->vt = VT_BOOL;
        value->boolVal = options_.*flag->field ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (name == kQFactor)
        return NumberValue(options_.qFactor, VT_INT, value);
    return E_INVALIDARG;
}

} // namespace draventh
