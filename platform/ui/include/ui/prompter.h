// How dialog and page models ask the user: through a Prompter, so that the same model shows Qt boxes in the
// program, answers by itself without a display, and takes scripted answers in a test.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ui/box_flags.h"

namespace tessaly::ui {

struct BoxRequest {
    std::string text;
    std::string caption;
    UINT flags = MB_OK;
};

class Prompter {
public:
    virtual ~Prompter() = default;
    // The answer (IDOK, IDYES, ...).
    virtual int ask(const BoxRequest& request) = 0;
};

// No display: the default button answers at once, and the question and its answer are logged.
class HeadlessPrompter final : public Prompter {
public:
    int ask(const BoxRequest& request) override;
};

// The answer a box without a display gives: its default button, with a log line.
int headlessAnswer(const BoxRequest& request);

// Answers from a script, one per question in turn, and records every question. When the script is used up a
// question gets the default button and counts as unanswered.
class ScriptedPrompter final : public Prompter {
public:
    explicit ScriptedPrompter(std::vector<int> answers = {});

    int ask(const BoxRequest& request) override;

    const std::vector<BoxRequest>& asked() const { return asked_; }
    std::size_t unanswered() const { return unanswered_; }

private:
    std::vector<int> answers_;
    std::size_t next_ = 0;
    std::vector<BoxRequest> asked_;
    std::size_t unanswered_ = 0;
};

} // namespace tessaly::ui
