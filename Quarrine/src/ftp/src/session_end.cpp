/*
 * Turns the cause of a session's end into a static string that callers must not free; a value
 * outside the four cases gives "unknown".
 */
#include "ftp/session_end.h"

namespace tessaly::ftp {

const char* CauseName(SessionEndCause cause) {
    switch (cause) {
    case SessionEndCause::Quit:
        return "QUIT";
    case SessionEndCause::Dropped:
        return "drop";
    case SessionEndCause::TimedOut:
        return "idle time-out";
    case SessionEndCause::Stopped:
        return "server stop";
    }
    return "unknown";
}

} // namespace tessaly::ftp
