// What a finished session hands over: its completed uploads, the uploads cut off before they completed, and
// its command object, whatever ended it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ftp/command_object.h"

namespace tessaly::ftp {

enum class SessionEndCause { Quit, Dropped, TimedOut, Stopped };

struct SessionEnd {
    int threadId = 0;
    std::string user;
    std::string clientAddress;
    SessionEndCause cause = SessionEndCause::Dropped;
    std::unique_ptr<CCommandObj> command; // null when the session made none
    std::vector<std::string> uploads;     // local paths of every completed upload, in order
    std::vector<std::string> cutOff;      // local paths of uploads cut off (no file under them), in order
};

// Called on the client's thread when a session with a completed or a cut-off upload ends.
using SessionEndHandler = std::function<void(SessionEnd)>;

const char* CauseName(SessionEndCause cause);

} // namespace tessaly::ftp
