/*
 * Answers message boxes without showing them: HeadlessPrompter picks the default button and logs
 * it, ScriptedPrompter replays a given list of answers.
 */
#include "ui/prompter.h"

#include "ui/log.h"

namespace tessaly::ui {

int headlessAnswer(const BoxRequest& request) {
    const int answer = defaultAnswer(request.flags);
    logLine("message box \"" + request.caption + "\": " + request.text + " -> " +
            std::string(answerName(answer)) + " (no display)");
    return answer;
}

int HeadlessPrompter::ask(const BoxRequest& request) {
    return headlessAnswer(request);
}

ScriptedPrompter::ScriptedPrompter(std::vector<int> answers) : answers_(std::move(answers)) {}

int ScriptedPrompter::ask(const BoxRequest& request) {
    asked_.push_back(request);
    // Answers are used in order, one per box; once they run out, the default is given and counted
    // in unanswered_.
    if (next_ < answers_.size())
        return answers_[next_++];
    ++unanswered_;
    return defaultAnswer(request.flags);
}

} // namespace tessaly::ui
