// What a finished session hands over: its completed uploads and its command object, whatever ended it.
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
};

// Called on the client's thread when a session with at least one completed upload ends.
using SessionEndHandler = std::function<void(SessionEnd)>;

const char* CauseName(SessionEndCause cause);

} // namespace tessaly::ftp
