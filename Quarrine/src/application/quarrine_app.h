// CQuarrineApp: the program's application object. It holds the FTP log and Casperon's application object
// (in the global interface table, so that every thread gets it in its own apartment), finds Casperon again
// when it has gone away, saves the application document and names the data file.
#pragma once

#include <functional>
#include <string>

#include "XBSDKLib.h"
#include "com/comgitptr.h"
#include "com/comptr.h"
#include "ftp/ftp_logger.h"
#include "ftp/platform_event_log.h"

namespace quarrine {

// What getting the application object from the data file tells the FTP service; the program's server
// connects them.
struct CasperonHooks {
    // The service's initialisation state: initializing while the data file is being opened.
    std::function<void(QvrFtpInitState)> setInitState;
    // The server's check-pending flag is set and its initialisation check runs.
    std::function<void()> checkPending;
};

class CQuarrineApp {
public:
    CQuarrineApp() = default;
    CQuarrineApp(const CQuarrineApp&) = delete;
    CQuarrineApp& operator=(const CQuarrineApp&) = delete;

    tessaly::ftp::CFTPLogger& Logger() noexcept { return logger_; }
    void SetCasperonHooks(CasperonHooks hooks) { hooks_ = std::move(hooks); }

    // The application object: the one held, when its Version still answers; else, when the data file
    // exists, the object that opening that file gives (the file is loaded only into an object that has no
    // current file, never over another client's document); else a new one. Null, with a log line, without a
    // data folder. A failure to create or load the object is logged and thrown as tessaly::com::ComError.
    CComPtr<IVarnoCasperon> GetCasperon();
    // GetCasperon with every failure ignored.
    void ConnectToCasperon();
    // Saves the application document to the data file; false without an application object or when the save
    // fails.
    bool SaveDocument();

    // The data folder when it exists or can be made (a folder made by this check is removed again); empty
    // otherwise.
    static std::string GetDataFolderPath();
    // The data file, named once: the casperonData of options.xml, else the rule of every program's data file;
    // empty without a data folder.
    const std::string& GetDataFilePath();

private:
    CComPtr<IVarnoCasperon> FromDataFile(const std::string& file);

    tessaly::ftp::PlatformEventLog eventLog_;
    tessaly::ftp::CFTPLogger logger_{&eventLog_};
    CComGITPtr<IVarnoCasperon> casperon_;
    CasperonHooks hooks_;
    std::string dataFilePath_;
};

} // namespace quarrine
