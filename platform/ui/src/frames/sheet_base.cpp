/*
 * Runs a dialog made of stacked pages, of which at most one is active. DoModal and Create both go
 * through prepare, which sizes the stack and activates the first page that can be shown; later
 * switches go through activate, which builds a page's window on first use. Button clicks, and Qt's
 * accept and reject, end in OnOK, OnCancel, OnHelp or OnCommand. Derived sheets follow the page
 * list through pageAdded, pageRemoved, pageActivated and changedPagesChanged.
 */
#include "ui/sheet_base.h"

#include <QHBoxLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/application.h"
#include "ui/log.h"
#include "ui/menus.h"
#include "ui/template_dialog.h"

namespace tessaly::ui {

SheetBase::SheetBase(const QString& caption, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    layout_ = new QVBoxLayout(this);
    stack_ = new QStackedWidget(this);
    layout_->addWidget(stack_, 1);
    buttons_ = new QHBoxLayout;
    buttons_->addStretch(1);
    layout_->addLayout(buttons_);
}

// The sheet doesn't delete its pages; it takes away their windows and clears their back pointers,
// since they may outlive it.
SheetBase::~SheetBase() {
    for (PropertyPage* page : pages_) {
        page->destroyWindow();
        page->sheet_ = nullptr;
    }
}

QPushButton* SheetBase::addButton(int id, const QString& text) {
    auto* button = new QPushButton(text, this);
    // Otherwise Qt would let Enter press whichever button has the focus instead of the one marked
    // default.
    button->setAutoDefault(false);
    markControl(button, id, os::ControlKind::Button);
    buttons_->addWidget(button);
    buttonsById_[id] = button;
    connect(button, &QPushButton::clicked, this, [this, id] {
        if (id == IDOK)
            OnOK();
        else if (id == IDCANCEL)
            OnCancel();
        else if (id == IDHELP)
            OnHelp();
        else
            OnCommand(id);
    });
    return button;
}

QPushButton* SheetBase::button(int id) const {
    const auto found = buttonsById_.find(id);
    return found == buttonsById_.end() ? nullptr : found->second;
}

void SheetBase::AddPage(PropertyPage* page) {
    page->sheet_ = this;
    pages_.push_back(page);
    pageAdded(GetPageCount() - 1);
}

void SheetBase::RemovePage(int index) {
    if (index < 0 || index >= GetPageCount())
        return;
    PropertyPage* page = pages_[static_cast<std::size_t>(index)];
    const bool wasActive = index == active_;
    page->destroyWindow();
    page->sheet_ = nullptr;
    changed_.erase(page);
    pages_.erase(pages_.begin() + index);
    pageRemoved(index);
    // Pages behind the removed one move down: with page 3 active, removing page 1 makes it page 2.
    if (index < active_)
        --active_;
    // The next page takes over from a removed active page, or the new last one does: removing 2 of
    // 0..2 activates min(2, 1) = 1. OnKillActive isn't asked, as the page is already gone.
    if (wasActive) {
        active_ = -1;
        if (!pages_.empty())
            activate(std::min(index, GetPageCount() - 1), false);
    }
    changedPagesChanged();
}

void SheetBase::forgetPage(PropertyPage* page) {
    const int index = GetPageIndex(page);
    if (index >= 0)
        RemovePage(index);
}

PropertyPage* SheetBase::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

int SheetBase::GetPageIndex(const PropertyPage* page) const {
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i] == page)
            return static_cast<int>(i);
    return -1;
}

PropertyPage* SheetBase::GetActivePage() const {
    return GetPage(active_);
}

bool SheetBase::SetActivePage(int index) {
    return activate(index, true);
}

// Asks the old page to let go before anything is built, and changes active_ only once the new page
// has accepted, so a refusal at either point leaves the shown page in place. The page that is
// already active gives true at once, an index out of range gives false.
bool SheetBase::activate(int index, bool allowKill) {
    PropertyPage* page = GetPage(index);
    if (!page)
        return false;
    if (index == active_)
        return true;
    if (allowKill && active_ >= 0 && !pages_[static_cast<std::size_t>(active_)]->OnKillActive())
        return false;
    if (!page->window()) {
        if (!page->createWindow(stack_)) {
            logLine("page " + page->templateId().text() + " of \"" + windowTitle().toStdString() +
                    "\" has no template: not shown");
            return false;
        }
        // The window must be in the stack before setCurrentWidget, and OnInitDialog runs once per
        // window, before its first OnSetActive.
        stack_->addWidget(page->window());
        page->OnInitDialog();
    }
    if (!page->OnSetActive())
        return false;
    stack_->setCurrentWidget(page->window());
    active_ = index;
    pageActivated(index);
    return true;
}

bool SheetBase::prepare(const char* how) {
    if (!displayAvailable()) {
        logLine("sheet \"" + windowTitle().toStdString() + "\" not " + how + ": no display");
        return false;
    }
    QSize size;
    for (const PropertyPage* page : pages_)
        size = size.expandedTo(page->templateSize());
    // Takes the largest width and the largest height among the pages: 300x200 and 250x260 give
    // 300x260, so a switch doesn't resize the sheet.
    stack_->setFixedSize(size);
    active_ = -1;
    changed_.clear();
    changedPagesChanged();
    for (int i = 0; i < GetPageCount(); ++i)
        if (activate(i, false))
            return true;
    logLine("sheet \"" + windowTitle().toStdString() + "\" not " + how + ": no page can be shown");
    return false;
}

void SheetBase::destroyPageWindows() {
    for (PropertyPage* page : pages_)
        page->destroyWindow();
    active_ = -1;
}

int SheetBase::DoModal() {
    if (!prepare("shown"))
        return dialogNotCreated;
    const int result = exec();
    // With the windows gone, the next DoModal builds the pages and runs OnInitDialog again.
    destroyPageWindows();
    return result;
}

bool SheetBase::Create(bool visible) {
    if (!prepare("created"))
        return false;
    setModal(false);
    if (visible)
        show();
    return true;
}

void SheetBase::EndDialog(int result) {
    done(result);
}

// Pages not opened yet have no window and are skipped. A page that refuses stops the loop: those
// before it have already applied, and all change marks stay.
bool SheetBase::Apply() {
    PropertyPage* active = GetActivePage();
    if (active && !active->OnKillActive())
        return false;
    for (PropertyPage* page : pages_)
        if (page->window() && !page->OnApply())
            return false;
    changed_.clear();
    changedPagesChanged();
    return true;
}

bool SheetBase::ApplyPage(PropertyPage& page) {
    return page.OnApply();
}

void SheetBase::setChangeHook(std::function<bool(PropertyPage&, bool)> hook) {
    changeHook_ = std::move(hook);
}

bool SheetBase::isPageChanged(const PropertyPage& page) const {
    return changed_.count(&page) != 0;
}

void SheetBase::pageChanged(PropertyPage& page, bool changed) {
    // A hook that returns false leaves the mark as it was.
    if (changeHook_ && !changeHook_(page, changed))
        return;
    if (changed)
        changed_.insert(&page);
    else
        changed_.erase(&page);
    changedPagesChanged();
}

void SheetBase::setMenu(const os::MenuResource& menu) {
    delete menuBar_;
    menuBar_ = new QMenuBar(this);
    appendMenuItems(*menuBar_, menu.items);
    onMenuCommand(*menuBar_, [this](UINT id) { OnCommand(static_cast<int>(id)); });
    layout_->setMenuBar(menuBar_);
}

// Qt calls accept and reject itself, reject on Escape for example; sending them on keeps the
// pages' say in closing. EndDialog uses done, which doesn't call back here.
void SheetBase::accept() {
    OnOK();
}

void SheetBase::reject() {
    OnCancel();
}

void SheetBase::OnOK() {
    if (Apply())
        EndDialog(IDOK);
}

void SheetBase::OnCancel() {
    PropertyPage* active = GetActivePage();
    // Only the active page can veto; after that every page with a window hears OnCancel.
    if (active && !active->OnQueryCancel())
        return;
    for (PropertyPage* page : pages_)
        if (page->window())
            page->OnCancel();
    EndDialog(IDCANCEL);
}

void SheetBase::OnHelp() {
    if (PropertyPage* active = GetActivePage())
        active->OnHelp();
}

bool SheetBase::OnCommand(int) {
    return false;
}

} // namespace tessaly::ui
