#include "steps/move_to_folder.h"

#include "com/bstr.h"
#include "steps/step_values.h"

namespace draventh {

HRESULT CQVRMoveToFolder::ShowDialog(LONG) {
    return E_NOTIMPL;
}

HRESULT CQVRMoveToFolder::SetOption(std::u16string_view name, const VARIANT& value) {
    if (name == u"TargetPath" && value.vt == VT_BSTR) {
        m_QVRMoveFolderDlg.SetDestinationDirectory(std::u16string(tessaly::com::view(value.bstrVal)));
        return S_OK;
    }
    if (name == u"KeepCopy" && value.vt == VT_BOOL) {
        keepCopy_ = value.boolVal;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CQVRMoveToFolder::GetOption(std::u16string_view name, VARIANT* value) {
    if (!value)
        return E_POINTER;
    if (name == u"TargetPath")
        return TextValue(m_QVRMoveFolderDlg.GetDestinationDirectory(), value);
    if (name == u"NewFilePath")
        return TextValue(newFilePath_, value);
    return E_INVALIDARG;
}

} // namespace draventh
