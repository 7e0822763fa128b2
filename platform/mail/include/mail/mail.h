// New messages handed to the user's mail program through xdg-email, which opens its compose window with the
// subject, the body and the attachments filled in; the user addresses and sends the message there.
#pragma once

#include <string>
#include <vector>

namespace tessaly::mail {

struct Message {
    std::string subject;
    std::string body;
    std::vector<std::string> attachments; // full paths
};

// Whether a new message can be handed over: xdg-email is found on PATH and the desktop names a default
// handler for mailto links (`xdg-mime query default x-scheme-handler/mailto` answers a name). The one rule of
// the system for mail being available.
bool isMailAvailable();

// Runs xdg-email with the message as an argument vector (UTF-8 texts, one argument each); it returns once the
// mail program has the message. True when xdg-email ended with 0. Throws os::OsError when it cannot be
// started.
bool compose(const Message& message);

} // namespace tessaly::mail
