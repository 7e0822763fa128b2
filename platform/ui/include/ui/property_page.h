// A page of a property sheet or wizard, built from a dialog template. The page object outlives its window:
// the window is made when the page is first activated (then OnInitDialog runs) and destroyed when the page is
// removed or the sheet ends. The handlers answer the sheet's notifications: false from OnKillActive keeps the
// page, false from OnApply refuses the apply and keeps the sheet open, false from OnQueryCancel keeps it
// open.
#pragma once

#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/dialog_template.h"

namespace tessaly::ui {

class SheetBase;

// What OnWizardBack and OnWizardNext answer besides a page's template id.
inline constexpr int wizardDefaultPage = 0; // the neighbouring page
inline constexpr int wizardStay = -1;

class PropertyPage {
public:
    // caption: the tab's text; empty takes the template's caption.
    PropertyPage(const os::ModuleResources& resources, const os::ResourceId& templateId,
                 QString caption = {});
    virtual ~PropertyPage();
    PropertyPage(const PropertyPage&) = delete;
    PropertyPage& operator=(const PropertyPage&) = delete;

    // The page's window while it exists.
    QWidget* window() const { return window_; }
    QWidget* GetDlgItem(int id) const { return findControl(window_, id); }
    template <class T>
    T* control(int id) const {
        return findControl<T>(window_, id);
    }
    const os::ModuleResources& resources() const { return *resources_; }
    const os::ResourceId& templateId() const { return templateId_; }
    bool hasTemplate() const { return template_.has_value(); }
    QString caption() const { return caption_; }
    QSize templateSize() const { return template_ ? template_->pixelSize() : QSize(); }
    SheetBase* sheet() const { return sheet_; }

    // PSM_CHANGED (true) and PSM_UNCHANGED (false) to the sheet, which a hook of the program may swallow.
    void SetModified(bool changed = true);

    virtual bool OnInitDialog() { return true; }
    virtual bool OnSetActive() { return true; }
    virtual bool OnKillActive() { return true; }
    virtual bool OnApply() { return true; }
    virtual bool OnQueryCancel() { return true; }
    virtual void OnCancel() {}
    virtual void OnHelp() {}
    // Wizards: wizardDefaultPage, wizardStay, or the template id of the page to go to.
    virtual int OnWizardBack() { return wizardDefaultPage; }
    virtual int OnWizardNext() { return wizardDefaultPage; }
    virtual bool OnWizardFinish() { return true; }
    // A button, check box or radio button of the page was clicked.
    virtual bool OnCommand(int) { return false; }

private:
    friend class SheetBase;
    // Makes the window inside parent; false, with a log line, without a template.
    bool createWindow(QWidget* parent);
    void destroyWindow();

    const os::ModuleResources* resources_;
    os::ResourceId templateId_;
    std::optional<DialogTemplate> template_;
    QString caption_;
    QPointer<QWidget> window_;
    SheetBase* sheet_ = nullptr;
};

} // namespace tessaly::ui
