// Message boxes: the buttons, icon, default button and modality of the flags, texts by string id. Without a
// display a box is not shown: it answers its default button and logs the question.
#pragma once

#include <span>

#include <QString>

#include "os/format_message.h"
#include "os/language_module.h"
#include "ui/prompter.h"

class QWidget;

namespace tessaly::ui {

// Shows the box modally over owner (none: no owner) and answers the button chosen (IDOK, IDYES, ...).
// Closing the box counts as Cancel when it has one, as OK when OK is its only button, and is otherwise not
// offered.
int messageBox(QWidget* owner, const QString& text, const QString& caption, UINT flags);

// The same with the text and caption from the resources' string table, the text's %1 ... inserts filled in.
int messageBox(QWidget* owner, const os::ModuleResources& resources, UINT textId, UINT captionId, UINT flags,
               std::span<const os::FormatArg> inserts = {});

// The prompter of a program's views: Qt boxes over the owner window (or their headless answer).
class QtPrompter final : public Prompter {
public:
    explicit QtPrompter(QWidget* owner = nullptr) : owner_(owner) {}
    int ask(const BoxRequest& request) override;

private:
    QWidget* owner_;
};

} // namespace tessaly::ui
