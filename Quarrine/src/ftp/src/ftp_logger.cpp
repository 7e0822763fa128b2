/*
 * Writes time-stamped lines to a text log and moves the file aside as the previous log once it has
 * grown past a limit. Open applies the settings and opens the file, LogV formats and appends a
 * line, and CheckSize, which LogV does not call, starts the roll-over. lock_ must be recursive:
 * Open and CheckSize hold it while a line is logged, and LogV takes it again. Failures to open or
 * write are reported to the event log when there is one.
 */
#include "ftp/ftp_logger.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::ftp {
namespace {

std::string TwoDigits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

std::string Stamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    std::string ms = std::to_string(ts.tv_nsec / 1000000);
    // Pads to three digits, so 7 ms reads ".007". tv_nsec stays below one billion, hence the count
    // never goes negative.
    ms.insert(0, 3 - ms.size(), '0');
    return TwoDigits(t.tm_mday) + "/" + TwoDigits(t.tm_mon + 1) + "/" + std::to_string(t.tm_year + 1900) +
           " " + TwoDigits(t.tm_hour) + ":" + TwoDigits(t.tm_min) + ":" + TwoDigits(t.tm_sec) + "." + ms +
           " ";
}

std::string Hex(unsigned long long v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // The body runs before the test so that zero gives "0". Digits come out lowest first and go in
    // at the front: 0x1f adds "f", then "1" before it.
    do {
        s.insert(s.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return s;
}

// Brings a numeric argument to 64 bits. A large unsigned value turns negative here, but LogV casts
// it back for %lu and %lx, so its bits survive. A double loses its fraction, and text counts as 0.
long long AsSigned(const LogArg& a) {
    if (auto p = std::get_if<long long>(&a))
        return *p;
    if (auto p = std::get_if<unsigned long long>(&a))
        return static_cast<long long>(*p);
    if (auto p = std::get_if<double>(&a))
        return static_cast<long long>(*p);
    return 0;
}

std::string Floating(double v) {
    std::string s(32, '\0');
    // %g keeps six significant digits, so 1234567.0 becomes "1.23457e+06", and the result fits the
    // 32 characters.
    int n = std::snprintf(s.data(), s.size(), "%g", v);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
}

// Goes on after a partial write and repeats one that a signal interrupted. A write of zero bytes
// counts as a failure, or the loop might never end.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

CFTPLogger::CFTPLogger(IEventLog* eventLog) : eventLog_(eventLog) {}

CFTPLogger::~CFTPLogger() {
    // The last line has to come before CloseFile, since LogV drops lines once fd_ is negative.
    Log("*** END OF APPLICATION ***");
    CloseFile();
}

bool CFTPLogger::Open(const std::string& defaultFolder, const ServerSettings& settings) {
    std::lock_guard guard(lock_);
    // The defaults are set before the logEnabled test, so CurrentPath and PreviousPath give usable
    // names even when logging is off.
    fileName_ = "FTPLogger.txt";
    prevFileName_ = "FTPPrevLogger.txt";
    maxSize_ = 600000;
    folder_ = defaultFolder;
    if (!settings.logEnabled)
        return false;
    // A configured folder that does not exist is passed over in favour of the default; it is not
    // created.
    if (!settings.logFolder.empty() && IsDirectory(settings.logFolder))
        folder_ = settings.logFolder;
    if (!settings.logFileName.empty())
        fileName_ = settings.logFileName;
    if (!settings.prevLogFileName.empty())
        prevFileName_ = settings.prevLogFileName;
    if (settings.logMaxSize >= 600000)
        maxSize_ = settings.logMaxSize;
    if (!OpenFile(folder_ + "/" + fileName_))
        return false;
    Log("Quarrine Application Start");
    return true;
}

bool CFTPLogger::OpenFile(const std::string& path) {
    CloseFile();
    // Kept even if the open fails; RollOver takes the name of the current file from here.
    openPath_ = path;
    // O_APPEND puts each write at the end of the file, so lines from an earlier run are kept.
    fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        if (eventLog_)
            eventLog_->ReportEventLog(1, 0, kEventSource, "FTP log file open is failed");
        return false;
    }
    return true;
}

void CFTPLogger::CloseFile() {
    if (fd_ >= 0)
        close(fd_);
    // The -1 marks the log as closed for LogV and CheckSize, and stops a second call from closing
    // a descriptor number that may be in use elsewhere by then.
    fd_ = -1;
}

bool CFTPLogger::IsOpen() const {
    std::lock_guard guard(lock_);
    return fd_ >= 0;
}

std::string CFTPLogger::CurrentPath() const {
    std::lock_guard guard(lock_);
    return folder_ + "/" + fileName_;
}

std::string CFTPLogger::PreviousPath() const {
    std::lock_guard guard(lock_);
    return folder_ + "/" + prevFileName_;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, 0 when there is none.
size_t Utf8SequenceLength(std::string_view text) {
    // byte(0) needs a non-empty text; Escape calls this with at least one byte left.
    const auto byte = [&](size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 lie beyond U+10FFFF, so
    // length stays 0 for them.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
        // would encode a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // The same for four bytes: 0xF0 needs at least 0x90 to avoid an overlong form, and 0xF4 at
        // most 0x8F to stay within U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // The size test must come before byte(1), which would otherwise read past the end of a cut-off
    // sequence.
    if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

void AppendHexEscape(std::string& out, unsigned char c) {
    out += "\\x";
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 0xF];
}

} // namespace

// Keeps a value on one log line: a newline becomes \x0a. A backslash is doubled so that a typed
// "\x0a" can be told from an escaped newline. LogV writes text arguments unchanged, so a caller
// escapes them first, as IsExtExcluded does.
std::string CFTPLogger::Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Well-formed UTF-8 stays; any other byte is escaped, so the log stays valid UTF-8.
            if (const size_t length = Utf8SequenceLength(text.substr(i))) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                AppendHexEscape(out, c);
                ++i;
            }
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            AppendHexEscape(out, c);
        else if (c == '\\')
            out += "\\\\";
        else
            out += static_cast<char>(c);
        ++i;
    }
    return out;
}

void CFTPLogger::LogV(const char* format, std::span<const LogArg> args) {
    std::lock_guard guard(lock_);
    if (fd_ < 0 || format == nullptr)
        return;
    std::string line = Stamp();
    const char* p = format;
    // A leading newline in the format is not written; it asks for a line without the six-space
    // indent.
    if (*p == '\n')
        ++p;
    else
        line += "      ";
    size_t next = 0;
    // Hands out the arguments in order and null when they run out, so a format with too many
    // placeholders prints 0, or the letter s for text.
    auto take = [&]() -> const LogArg* {
        return next < args.size() ? &args[next++] : nullptr;
    };
    while (*p != '\0') {
        if (*p != '%') {
            line += *p++;
            continue;
        }
        const char c = p[1];
        if (c == 'd' || c == 'u' || c == 'x' || c == 'f' || c == 's') {
            p += 2;
            const LogArg* a = take();
            if (c == 's') {
                const char* const* text = a ? std::get_if<const char*>(a) : nullptr;
                // A missing, null or non-text argument leaves just the letter s in the line.
                if (text != nullptr && *text != nullptr)
                    line += *text;
                else
                    line += 's';
            } else if (c == 'f') {
                line += Floating(a && std::holds_alternative<double>(*a) ? std::get<double>(*a)
                                 : a                                     ? static_cast<double>(AsSigned(*a))
                                                                         : 0.0);
            } else {
                long long v = a ? AsSigned(*a) : 0;
                // The forms without l keep the low 32 bits: 4294967297 prints as 1 with %d but in
                // full with %ld, and -1 with %x gives ffffffff.
                if (c == 'd')
                    line += std::to_string(static_cast<int>(v));
                else if (c == 'u')
                    line += std::to_string(static_cast<unsigned>(v));
                else
                    line += Hex(static_cast<unsigned>(v));
            }
        } else if (c == 'l') {
            const char k = p[2];
            if (k == 'd' || k == 'u' || k == 'x') {
                p += 3;
                const LogArg* a = take();
                long long v = a ? AsSigned(*a) : 0;
                if (k == 'd')
                    line += std::to_string(v);
                else if (k == 'u')
                    line += std::to_string(static_cast<unsigned long long>(v));
                else
                    line += Hex(static_cast<unsigned long long>(v));
            } else {
                p += 2; // "%l" followed by anything else writes nothing and takes no value
            }
        } else {
            // Before any other character the percent sign is plain text. "%%" is not collapsed:
            // "%%d" writes a percent sign and then formats a value for %d.
            line += '%';
            ++p;
        }
    }
    line += '\n';
    if (!WriteAll(fd_, line) && eventLog_)
        eventLog_->ReportEventLog(1, 2, kEventSource, "FTP log file writing is failed");
}

void CFTPLogger::CheckSize() {
    std::lock_guard guard(lock_);
    if (fd_ < 0)
        return;
    struct stat st {};
    // The limit itself is still allowed: with 600000, a file of 600001 bytes rolls over.
    if (fstat(fd_, &st) == 0 && st.st_size > maxSize_)
        RollOver();
}

// Expects lock_ to be held, as CheckSize does, so no other thread's line falls between closing and
// reopening.
void CFTPLogger::RollOver() {
    // Logged before the close, so this marker ends the file that becomes the previous one.
    Log("*** To Be Continue... ***");
    CloseFile();
    const std::string current = openPath_;
    const std::string previous = folder_ + "/" + prevFileName_;
    // The previous file is replaced on purpose: it always holds the lines just before the last roll-over.
    if (std::rename(current.c_str(), previous.c_str()) != 0)
        unlink(current.c_str());
    // The old file has been renamed or, failing that, deleted, so the same path starts a new one.
    // Left in place, it would be appended to and exceed the limit again at the next check.
    if (OpenFile(current))
        Log("*** CONTINUE FROM PREV LOGFILE ***");
}

} // namespace tessaly::ftp
