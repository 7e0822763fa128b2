// CQVRFlowStep: a step of the legacy flow that holds its category's options, named without the category's
// prefix, and shows the category's settings dialog.
#pragma once

#include <string_view>

#include "com/variant.h"

namespace draventh {

class CQVRFlowStep {
public:
    virtual ~CQVRFlowStep() = default;

    // The settings dialog of the category over the window. The dialogs come with the desktop interface:
    // until then E_NOTIMPL.
    virtual HRESULT ShowDialog(LONG parentWindow) = 0;
    // E_INVALIDARG for a name the step does not know or a value of another type than the name takes.
    virtual HRESULT SetOption(std::u16string_view name, const VARIANT& value) = 0;
    virtual HRESULT GetOption(std::u16string_view name, VARIANT* value) = 0;
};

} // namespace draventh
