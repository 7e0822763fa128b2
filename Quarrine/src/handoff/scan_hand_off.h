// The hand-off of one finished upload session to its flow, on the main thread: the session's command object
// finds the flow its instruction names (a CCommandFlow or a CCommandLgcy by the kind of command object), and
// every received file goes to that flow's Execute, the job file first. After each file the flow's output
// path is recorded for the Scan Notifier. Failures go to the FTP log and, as OnFTPError, to the clients of
// the FTP server objects.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "ftp/session_end.h"

namespace quarrine {

class CQuarrineApp;

// What a session hands to its flow: the entries of its command object's list that are local paths of its
// completed uploads, in the list's order, each once; none without a command object.
std::vector<std::string> FilesToHandOver(const tessaly::ftp::SessionEnd& end);

// An HRESULT as the FTP log's "%lx" writes it.
unsigned long LogCode(HRESULT hr);

class CScanHandOff {
public:
    // The run of the session's command object over its files to hand over; null when the session made no
    // command object.
    static std::unique_ptr<CScanHandOff> Create(CQuarrineApp& app, tessaly::ftp::SessionEnd end);
    virtual ~CScanHandOff();
    CScanHandOff(const CScanHandOff&) = delete;
    CScanHandOff& operator=(const CScanHandOff&) = delete;

    // The run: S_OK also when a file failed; the failure of the look-up, reported, otherwise.
    HRESULT Execute();
    // S_OK when every file went to the flow; S_FALSE without files or when an Execute did not answer S_OK;
    // the look-up's failure when no flow was found.
    HRESULT ProcessFiles();
    // OnFTPError to the clients of every FTP server object, then the log line.
    void FireError(const std::string& text, HRESULT code);
    // The look-up of the flow: S_OK and the flow, or the failure and null.
    virtual HRESULT GetFlow(IVarnoXBFlow** flow) = 0;

    const std::vector<std::string>& Files() const noexcept { return files_; }
    // The id of the flow the last look-up found; empty before.
    const std::string& FlowId() const noexcept { return flowId_; }

protected:
    CScanHandOff(CQuarrineApp& app, std::unique_ptr<tessaly::ftp::CCommandObj> command,
                 std::vector<std::string> files);

    // The first lines of a look-up: its start, the instruction, the copier's address and the command.
    void LogLookUpStart(const char* method);
    // The application object; E_FAIL thrown as tessaly::com::ComError without one.
    CComPtr<IVarnoCasperon> Casperon();
    // How a step names what it did not get: the creation that failed (with its code, "%lx"), the object a
    // creation that answered success left null, the interface the object lacks; null for no line.
    struct CollectionLines {
        const char* failed = nullptr;
        const char* nullObject = nullptr;
        const char* noInterface = nullptr;
    };
    // The collection that CreateInstance gives for the ProgID and the name, queried for I. A failed call is
    // thrown with its code; an object left null by a creation that answered success throws E_POINTER.
    template <class I>
    CComPtr<I> Collection(IVarnoCasperon* application, const char16_t* progId, const char16_t* name,
                          const CollectionLines& lines) {
        CComPtr<I> collection;
        CreateCollection(application, progId, name, __uuidof(I), reinterpret_cast<void**>(&collection),
                         lines);
        return collection;
    }
    // Throws E_POINTER after the log line when the pointer is null.
    void Require(const void* pointer, const char* logLine);
    // OnFTPError to the clients of every FTP server object.
    void ReportToClients(const std::string& text, HRESULT code);
    void SetFlowId(std::string id) { flowId_ = std::move(id); }

    CQuarrineApp& app_;
    const std::unique_ptr<tessaly::ftp::CCommandObj> command_;

private:
    void CreateCollection(IVarnoCasperon* application, const char16_t* progId, const char16_t* name,
                          REFIID iid, void** collection, const CollectionLines& lines);
    // Moves the job file (the last file with the extension XML) to the head of the list; its path.
    std::string SetJobFileFirst();

    std::vector<std::string> files_;
    std::string flowId_;
};

} // namespace quarrine
