/*
 * Stands in for a desktop by turning each UI request into one log line, so a run can be followed
 * from its log. Message boxes and the shutdown notice also go through Tell to the standard error.
 * No request waits for an answer or keeps state here; the dialog and row arguments are only read.
 * The one request that drives the program on is a finished save dialog, which queues its own close
 * message.
 */
#include "tray/headless_ui.h"

#include <cstdio>

#include "os/message_queue.h"
#include "tray/system_tray.h"
#include "upkeep/save_dialog.h"

namespace quarrine {

namespace {

using tessaly::ftp::CFTPLogger;

std::string Escape(const std::string& text) {
    return CFTPLogger::Escape(text);
}

// One line on the standard error: what a desktop would have shown in a window.
void Tell(const std::string& caption, const std::string& text) {
    // fprintf takes C strings only; the temporary that Escape returns lives until the call ends,
    // so its c_str() stays valid.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), Escape(text).c_str());
}

} // namespace

bool HeadlessUi::ShowIcon(bool show, int iconId, const std::string& tooltip) {
    if (show)
        log_.Log("UiPort - icon shown: %d, tooltip %s", iconId, Escape(tooltip));
    else
        log_.Log("UiPort - icon hidden");
    // Hiding reports success too, as no real icon exists that could fail.
    return true;
}

void HeadlessUi::SetIconAndTip(int iconId, const std::string& tooltip) {
    log_.Log("UiPort - icon %d, tooltip %s", iconId, Escape(tooltip));
}

void HeadlessUi::MessageBox(const std::string& text, const std::string& caption) {
    log_.Log("UiPort - message box %s: %s", Escape(caption), Escape(text));
    Tell(caption, text);
}

void HeadlessUi::ShowShutdownNotice(const std::string& text) {
    log_.Log("UiPort - shutdown notice: %s", Escape(text));
    Tell("Quarrine", text);
}

void HeadlessUi::CloseShutdownNotice() {
    log_.Log("UiPort - shutdown notice closed");
}

// The slide time and the callback are unnamed because they go unused: the callback is never run,
// so the question counts as unanswered.
void HeadlessUi::AskAddressChange(const std::string& question, std::chrono::milliseconds stay,
                                  std::chrono::milliseconds, std::function<void()>) {
    log_.Log("UiPort - address change question for %d ms: %s", static_cast<int>(stay.count()),
             Escape(question));
}

void HeadlessUi::ScanJobNotice(const std::string& text) {
    log_.Log("UiPort - scan job notice: %s", Escape(text));
}

void HeadlessUi::ShowAbout() {
    log_.Log("UiPort - About box");
}

void HeadlessUi::ShowScanNotifier() {
    log_.Log("UiPort - Scan Notifier");
}

void HeadlessUi::ShowSaveDialog(CSaveDialog& dialog, bool) {
    log_.Log("UiPort - Scanner Communication shown: %d profiles", dialog.Total());
}

void HeadlessUi::SaveDialogChanged(CSaveDialog& dialog) {
    log_.Log("UiPort - Scanner Communication: %s (%d of %d)", Escape(dialog.StatusText()), dialog.Progress(),
             dialog.ProgressRange());
}

void HeadlessUi::SaveDialogRowAdded(CSaveDialog&, const SaveDialogRow& row) {
    log_.Log("UiPort - Scanner Communication row: %s | %s | %s", Escape(row.scanner), Escape(row.profile),
             Escape(row.status));
}

void HeadlessUi::SaveDialogFinished(CSaveDialog& dialog) {
    // Posting instead of closing here lets the caller finish with the dialog first. The message
    // goes to the calling thread's own queue, so that thread must be the one that handles it.
    log_.Log("UiPort - Scanner Communication finished: %s", Escape(dialog.StatusText()));
    // Nobody is there to press Close.
    PostThreadMessage(tessaly::os::MessageQueue::current().threadId(), WM_CLOSESAVEDIALOG, 0, 0);
}

void HeadlessUi::CloseSaveDialog(CSaveDialog&) {
    log_.Log("UiPort - Scanner Communication closed");
}

} // namespace quarrine
