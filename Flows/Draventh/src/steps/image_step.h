// CQVRImageStep: the step of the category Image, holding its options in its options dialog's object.
#pragma once

#include "steps/flow_step.h"
#include "steps/image_options_dlg.h"

namespace draventh {

class CQVRImageStep : public CQVRFlowStep {
public:
    HRESULT ShowDialog(LONG parentWindow) override;
    // Despeckle, Straighten, AutoCrop, Compress, ShowICTProgress, Metadata/EmbedMetadata and
    // Metadata/DeleteMetadata take VT_BOOL or VT_INT (TRUE when the 16-bit value is -1), QFactor VT_INT or
    // VT_I4. On a web-upgrade install Compress, ShowICTProgress and both metadata options store FALSE and
    // QFactor 35 whatever is written.
    HRESULT SetOption(std::u16string_view name, const VARIANT& value) override;
    // The same names: VT_BOOL, QFactor VT_INT.
    HRESULT GetOption(std::u16string_view name, VARIANT* value) override;

private:
    CQVRImageOptionsDlg options_;
};

} // namespace draventh
