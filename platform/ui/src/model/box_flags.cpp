/*
 * Interprets message box flags: which buttons a box has, which answer is its default and whether
 * it stays on top. It also gives each answer a readable name.
 */
#include "ui/box_flags.h"

namespace tessaly::ui {

std::vector<int> boxButtons(UINT flags) {
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
        return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    // Covers MB_OK and unlisted types, so the list is never empty and front() in defaultAnswer is
    // valid.
    default:
        return {IDOK};
    }
}

int defaultAnswer(UINT flags) {
    const auto buttons = boxButtons(flags);
    // MB_DEFBUTTON2 is 0x100, which gives index 1: with MB_YESNO that is IDNO. MB_DEFBUTTON3 with
    // two buttons gives 2, out of range, so the first button counts.
    const std::size_t index = (flags & MB_DEFMASK) >> 8;
    return index < buttons.size() ? buttons[index] : buttons.front();
}

std::string_view answerName(int answer) {
    switch (answer) {
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    case IDABORT:
        return "Abort";
    case IDRETRY:
        return "Retry";
    case IDIGNORE:
        return "Ignore";
    case IDYES:
        return "Yes";
    case IDNO:
        return "No";
    case IDTRYAGAIN:
        return "Try Again";
    case IDCONTINUE:
        return "Continue";
    default:
        return "none";
    }
}

bool keptOnTop(UINT flags) {
    return (flags & (MB_SYSTEMMODAL | MB_TOPMOST)) != 0;
}

} // namespace tessaly::ui
