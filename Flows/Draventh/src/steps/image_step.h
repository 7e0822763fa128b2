// CQVRImageStep: the step of the category Image, holding its options in its options dialog's object. Its run
// changes no image: with Metadata/DeleteMetadata on it deletes the session's job file.
#pragma once

#include <string>

#include "com/combstr.h"
#include "com/comptr.h"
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

    // The step's run on a file: the job file deleted when Metadata/DeleteMetadata is on; outPath is the file.
    // S_OK, S_FALSE when the job file could not be deleted or there is no data folder (no outPath then). The
    // window is not used.
    HRESULT EnhanceImages(const std::string& file, const std::string& jobFile, std::string& outPath,
                          LONG window);
    // Keeps the metadata component's object and text for later stages; S_OK.
    HRESULT SetMetadataObject(IUnknown* object, BSTR text);

private:
    CQVRImageOptionsDlg options_;
    CComBSTR metadataText_;
    CComPtr<IUnknown> metadataObject_;
};

// The job file deleted: S_OK; S_FALSE when it is not there or cannot be deleted, and for an empty path (with
// event 0x82150408).
HRESULT DeleteMetadataFile(const std::string& jobFile);

} // namespace draventh
