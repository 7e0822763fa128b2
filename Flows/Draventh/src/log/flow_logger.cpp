/*
 * Writes the flow's log, a text file of time-stamped lines that rolls over into a second file when
 * it grows too large. A message's format is expanded by a small parser of its own and then
 * appended. The methods that touch the file from outside take the mutex; OpenFile, Append and
 * RollOver expect it to be held already. Failures to open or write the file go to the event log,
 * not to the caller.
 */
#include "log/flow_logger.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/folders.h"
#include "framework/system.h"
#include "os/atomic_file.h"
#include "os/error.h"
#include "os/event_log.h"
#include "os/files.h"

namespace draventh {
namespace {

constexpr char kEventSource[] = "XBSDK.Draventh.1";
constexpr DWORD kOpenFailedEvent = 0;
constexpr DWORD kWriteFailedEvent = 2;
// A path of 259 bytes is still accepted, one of 260 is not.
constexpr std::size_t kMaxPath = 259;

void ReportFailure(DWORD eventId, const char* text) {
    QVR::ReportEventLog(EVENTLOG_ERROR_TYPE, eventId, kEventSource, {text});
}

// "dd/mm/yyyy hh:mm:ss.mmm ", local time.
std::string Stamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[64];
    // tm_mon counts from 0 and tm_year from 1900, hence the additions. The width is a minimum, so
    // the year keeps its four digits; 45,600,000 ns print as ".045".
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d.%03d ", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
    return text;
}

template <class T>
std::string Hexadecimal(T value) {
    // The unsigned type of the same width lets a negative number print as its bit pattern: a
    // 32-bit -1 gives "ffffffff".
    std::ostringstream out;
    out << std::hex << static_cast<std::make_unsigned_t<T>>(value);
    return out.str();
}

// The argument in the form the conversion asks for; a text, a double or a hexadecimal conversion of a
// number of another kind writes the argument as it is.
std::string Converted(char conversion, const LogArgument& argument) {
    return std::visit(
        [conversion](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return value;
            } else if constexpr (std::is_same_v<T, double>) {
                std::ostringstream out;
                // The stream's default of six significant digits applies even under %f: 3.14159265
                // gives "3.14159".
                out << value;
                return out.str();
            } else {
                // Every conversion but x gives signed decimal for a signed value, so -1 under %u
                // stays "-1".
                return conversion == 'x' ? Hexadecimal(value) : std::to_string(value);
            }
        },
        argument);
}

bool OneOf(char c, std::string_view set) {
    return set.find(c) != std::string_view::npos;
}

std::string Formatted(std::string_view format, std::initializer_list<LogArgument> arguments) {
    std::string out;
    const LogArgument* next = arguments.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // "%" and one of d, u, x, f, s, or "%l" and one of d, u, x: a conversion.
        std::size_t at = i + 1;
        const bool isLong = at + 1 < format.size() && format[at] == 'l' && OneOf(format[at + 1], "dux");
        if (isLong)
            ++at;
        // Only the percent sign is written, and the loop takes the next character as usual: "%ls"
        // and "50%%" come out unchanged.
        if (at >= format.size() || !(isLong || OneOf(format[at], "duxfs"))) {
            out += '%';
            continue;
        }
        // A conversion without an argument left vanishes from the text; surplus arguments are
        // ignored.
        if (next != arguments.end())
            out += Converted(format[at], *next++);
        // Stands on the conversion letter, which the loop's increment then passes: in "a%ldb" i
        // goes from 1 to 3, and "b" is next.
        i = at;
    }
    return out;
}

} // namespace

CQVRFlowLogger::~CQVRFlowLogger() {
    std::lock_guard lock(mutex_);
    if (file_)
        Append("*** END OF APPLICATION ***");
}

bool CQVRFlowLogger::Open(const std::string& folder) {
    std::lock_guard lock(mutex_);
    const std::string path = folder + "/" + kFileName;
    // A refused path leaves the file opened before in use. True, in turn, speaks only for the
    // path: the file itself may have failed to open.
    if (path.size() > kMaxPath)
        return false;
    folder_ = folder;
    path_ = path;
    OpenFile();
    if (file_)
        Append("FlowLgcy Application Start");
    return true;
}

bool CQVRFlowLogger::OpenInDataFolder() {
    const std::string folder = QVR::GetDataFolder();
    if (folder.empty())
        return false;
    // The result is dropped on purpose of the contract above: true means that a data folder
    // exists, not that the log is open.
    Open(folder);
    return true;
}

void CQVRFlowLogger::OpenFile() {
    file_.reset();
    try {
        // Opening a read-only file for writing would fail, so the attribute goes first.
        if (std::filesystem::exists(path_) && tessaly::os::isReadOnly(path_))
            tessaly::os::clearReadOnly(path_);
        file_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    } catch (const std::exception&) {
        file_.reset();
    }
    if (file_)
        QVR::GrantDataFolderAccess(path_);
    else
        ReportFailure(kOpenFailedEvent, "FlowLegacy log file open is failed");
}

void CQVRFlowLogger::WriteLine(std::string_view format, std::initializer_list<LogArgument> arguments) {
    std::lock_guard lock(mutex_);
    if (file_)
        Append(Formatted(format, arguments));
}

void CQVRFlowLogger::Append(const std::string& message) {
    const std::string line = Stamp() + message + "\n";
    std::size_t done = 0;
    // write may take only part of the line, so the loop goes on from what is done. An interrupted
    // call is repeated; a result of 0 counts as a failure, or the loop might never end.
    while (done < line.size()) {
        const ssize_t written = ::write(file_.get(), line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            ReportFailure(kWriteFailedEvent, "FlowLegacy file writing is failed");
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

void CQVRFlowLogger::CheckSize() {
    std::lock_guard lock(mutex_);
    struct stat st {};
    if (file_ && ::fstat(file_.get(), &st) == 0 && static_cast<std::size_t>(st.st_size) > kRollOverSize)
        RollOver();
}

void CQVRFlowLogger::RollOver() {
    Append("*** To Be Continue... ***");
    file_.reset();
    try {
        std::ifstream in(path_, std::ios::binary);
        const std::string contents(std::istreambuf_iterator<char>(in), {});
        // The old contents are stored under the previous file's name first; the log is removed
        // only if that did not throw.
        tessaly::os::atomicSave(folder_ + "/" + kPreviousFileName, contents);
        std::filesystem::remove(path_);
    } catch (const std::exception&) {
        // the log goes on in the file it has; the next check tries again
    }
    // Starts a new file, or goes on in the old one if it was not removed; the continuation line is
    // written either way.
    OpenFile();
    if (file_)
        Append("*** CONTINUE FROM PREV LOGFILE ***");
}

CQVRFlowLogger& FlowLog() {
    // Made at the first call and destroyed at normal process exit, when the destructor writes the
    // closing line.
    static CQVRFlowLogger log;
    return log;
}

} // namespace draventh
