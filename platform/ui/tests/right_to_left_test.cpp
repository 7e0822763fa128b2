// A Hebrew UI language (ResourceLocale 040D) makes the program right to left before its first window: that
// window is laid out mirrored, with the Hebrew language module's template.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "framework/locale.h"
#include "framework/registry_string.h"
#include "registry/registry.h"
#include "support/ui_app.h"
#include "ui/template_dialog.h"

namespace tessaly::ui {
namespace {

TEST(RightToLeft, AHebrewUiLanguageGivesARightToLeftFirstWindow) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Varnolabs\\Ferravel\\Common", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(
        QVR::WriteRegistryString(HKEY_LOCAL_MACHINE, QVR::commonSettingsKey, "ResourceLocale", "040D"));
    QVR::CKOLocale locale("UIT");
    ASSERT_TRUE(locale.SelectUILanguage());
    EXPECT_EQ(locale.Language(), 0x040D);
    ASSERT_TRUE(locale.IsRightToLeft());

    Application& app = testing::application();
    app.setRightToLeft(locale.IsRightToLeft());
    TemplateDialog first(locale.Resources(), 150);
    ASSERT_TRUE(first.Create(true));
    EXPECT_TRUE(first.isRightToLeft());
    EXPECT_EQ(first.windowTitle(), QString::fromUtf8("חלון נוכחות"));
    // Mirrored: the OK button, at 55 of 160 dialog units from the left, stands as far from the right.
    const auto found = DialogTemplate::load(locale.Resources(), 150);
    ASSERT_TRUE(found);
    const QRect leftToRight = found->toPixels(55, 42, 50, 14);
    EXPECT_EQ(first.GetDlgItem(1)->geometry().right(), first.width() - 1 - leftToRight.left());
    EXPECT_TRUE(first.GetDlgItem(1)->isRightToLeft());
    testing::saveScreenshot(first, "right-to-left-first-window");
    first.EndDialog(IDOK);
}

} // namespace
} // namespace tessaly::ui
