#include "steps/launch_pgm.h"

#include "com/bstr.h"
#include "steps/step_values.h"

namespace draventh {

HRESULT CQVRLaunchPgm::ShowDialog(LONG) {
    return E_NOTIMPL;
}

HRESULT CQVRLaunchPgm::SetOption(std::u16string_view name, const VARIANT& value) {
    if (name == u"FileType") {
        if (value.vt == VT_INT)
            options_.fileType = value.intVal;
        return S_OK;
    }
    if (name == u"AppPath" && value.vt == VT_BSTR) {
        options_.applicationPath = tessaly::com::view(value.bstrVal);
        return S_OK;
    }
    if (name == u"CmdArg" && value.vt == VT_BSTR) {
        options_.commandLine.commandText = tessaly::com::view(value.bstrVal);
        return S_OK;
    }
    if (name == u"CmdArgType" && value.vt == VT_I4) {
        options_.argumentType = value.lVal;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CQVRLaunchPgm::GetOption(std::u16string_view name, VARIANT* value) {
    if (!value)
        return E_POINTER;
    if (name == u"AppPath")
        return TextValue(options_.applicationPath, value);
    if (name == u"CmdArg")
        return TextValue(options_.CommandText(), value);
    if (name == u"CmdArgType")
        return NumberValue(options_.ArgumentType(), VT_I4, value);
    return E_INVALIDARG;
}

} // namespace draventh
