/*
 * Records an event either as one JSON line appended to the file named by TESSALY_EVENTLOG or as a
 * syslog entry. The variable is read on each report, which decides the path for that event. The
 * category reaches the JSON form but not syslog. Nothing is returned to the caller: when the file
 * cannot be opened, the event is dropped.
 */
#include "os/event_log.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include "os/unique_fd.h"

#include <glib.h>

namespace tessaly::os {

namespace {

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    // Reading bytes as unsigned keeps UTF-8 bytes from 0x80 up out of the control character test
    // below; as signed values they would be negative and pass it.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

std::string utcNow() {
    GDateTime* now = g_date_time_new_now_utc();
    gchar* seconds = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S");
    // Whole milliseconds, padded to three digits below: 45678 microseconds give 45 and the text
    // ".045".
    const int ms = g_date_time_get_microsecond(now) / 1000;
    std::string text = seconds;
    g_free(seconds);
    g_date_time_unref(now);
    text += '.';
    text += static_cast<char>('0' + ms / 100);
    text += static_cast<char>('0' + ms / 10 % 10);
    text += static_cast<char>('0' + ms % 10);
    return text + "Z";
}

void writeJsonLine(const char* file, std::string_view source, WORD type, WORD category, DWORD eventId,
                   const std::vector<std::string>& strings) {
    std::string line = "{\"source\":";
    appendJsonString(line, source);
    line += ",\"type\":" + std::to_string(type) + ",\"category\":" + std::to_string(category) +
            ",\"eventId\":" + std::to_string(eventId) + ",\"strings\":[";
    for (std::size_t i = 0; i < strings.size(); ++i) {
        if (i)
            line += ',';
        appendJsonString(line, strings[i]);
    }
    // The time is taken before the file lock, so a writer that waits for the lock can append a
    // line with an earlier time than the one before it.
    line += "],\"time\":\"" + utcNow() + "\"}\n";
    // O_APPEND puts each write at the current end of the file, even when another process has
    // extended it since the open. A new file is private to its owner.
    UniqueFd fd(::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
        return;
    // Writers in several processes keep their lines whole.
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    // A write may accept just part of the line; the loop continues with the remainder. Closing fd
    // on return also gives up the lock.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

int syslogPriority(WORD type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
        return LOG_WARNING;
    // Types other than error and warning, unknown values included, are logged as information.
    default:
        return LOG_INFO;
    }
}

// Strings are joined with blanks: event 7 with "a" and "b" is logged as "event 7: a b".
void writeSyslog(std::string_view source, WORD type, DWORD eventId, const std::vector<std::string>& strings) {
    std::string text = "event " + std::to_string(eventId) + ":";
    for (const auto& s : strings)
        text += " " + s;
    // openlog keeps the identifier's address: one entry at a time, with the identifier alive meanwhile.
    static std::mutex lock;
    std::lock_guard guard(lock);
    const std::string ident(source);
    openlog(ident.c_str(), LOG_PID, LOG_USER);
    // The text goes in as an argument, not as the format, so percent signs in event strings are
    // printed as they are.
    syslog(syslogPriority(type), "%s", text.c_str());
    closelog();
}

} // namespace

void reportEvent(std::string_view source, WORD type, WORD category, DWORD eventId,
                 const std::vector<std::string>& strings) {
    const char* file = std::getenv("TESSALY_EVENTLOG");
    // An empty variable counts as unset and leads to syslog.
    if (file && *file)
        writeJsonLine(file, source, type, category, eventId, strings);
    else
        writeSyslog(source, type, eventId, strings);
}

} // namespace tessaly::os
