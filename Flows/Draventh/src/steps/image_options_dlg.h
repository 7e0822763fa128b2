// CQVRImageOptionsDlg: the Image Processing Options dialog's object, which holds the image options between
// runs and the install variant read when it is made.
#pragma once

namespace draventh {

class CQVRImageOptionsDlg {
public:
    // Reads the install variant: WebUpgrade under HKLM SOFTWARE\VarnoLabs\Ferravel\QVR.
    CQVRImageOptionsDlg();

    bool despeckle = false;
    bool straighten = false;
    bool autoCrop = false;
    bool compress = false;
    bool showICTProgress = false;
    int qFactor = 0;
    bool embedMetadata = false;
    bool deleteMetadata = false;
    // The web-upgrade install, on which compression and metadata stay off.
    const bool webUpgrade;
};

// WebUpgrade, of at most 5 bytes with its terminator, is "yes" in any letter case; anything else (missing,
// longer, unreadable) is no.
bool IsWebUpgradeInstall();

} // namespace draventh
