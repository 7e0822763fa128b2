/*
 * Tests a destination folder by creating and deleting a probe file in it, and turns a failure into
 * an event with the folder and the system's error text. CheckDestinationFolder reports a path it
 * cannot stat itself and leaves the writability of a directory to IsFolderWritable; both report
 * before they return 0.
 */
#include "steps/folder_diagnosis.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "XBSDKLib.h"
#include "log/flow_events.h"
#include "os/error.h"
#include "os/event_log.h"
#include "os/format_message.h"

namespace draventh {

void ReportFolderError(const std::string& folder, HRESULT error) {
    const auto text = tessaly::os::formatMessageFrom(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
        static_cast<DWORD>(error), 0);
    if (!text)
        return;
    const auto end = text->find_last_not_of(" \r\n");
    WriteFlowEvent(EVENTLOG_ERROR_TYPE, TLB_QVR_E_MOV_SYSTEM_ERROR_MSG,
                   {folder, text->substr(0, end == std::string::npos ? 0 : end + 1)});
}

int IsFolderWritable(const std::string& folder) {
    // The thread id keeps threads that test the same folder at once from colliding: "/out" on
    // thread 812 gives "/out/~QVR35_812~.qvr".
    const std::string probe =
        (folder.ends_with('/') ? folder : folder + "/") + "~QVR35_" + std::to_string(::gettid()) + "~.qvr";
    std::FILE* created = std::fopen(probe.c_str(), "wxe"); // exclusively: never an existing file
    if (!created) {
        ReportFolderError(folder, tessaly::os::hresultFromErrno(errno));
        return 0;
    }
    std::fclose(created);
    ::unlink(probe.c_str());
    return 1;
}

int CheckDestinationFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        ReportFolderError(folder, tessaly::os::hresultFromErrno(errno));
        return 0;
    }
    return S_ISDIR(st.st_mode) ? IsFolderWritable(folder) : 1;
}

} // namespace draventh
