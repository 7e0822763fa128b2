// The splash window of the dialog programs: a borderless window showing one bitmap, centred, titled, that
// hides itself on its 750 ms timer once it may.
#pragma once

#include <QString>

#include "os/language_module.h"

class QWidget;

namespace tessaly::ui {

class SplashWindow {
public:
    static constexpr int timerMs = 750;

    // Whether showSplashScreen shows anything (cleared for programs started for embedding or automation).
    static void enableSplashScreen(bool enabled);
    // Shows the bitmap when enabled and no splash exists; nothing when the bitmap cannot be loaded.
    static void showSplashScreen(const os::ModuleResources& resources, UINT bitmapId, const QString& title,
                                 QWidget* parent = nullptr);
    // While a splash exists: whether its timer may hide it.
    static void setSplashMayHide(bool mayHide);
    // Destroys the splash when one exists.
    static void hideSplashScreen();
    // The splash window shown now; null when none.
    static QWidget* splashScreen();
};

} // namespace tessaly::ui
