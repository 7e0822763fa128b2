// CProfileUpdate: the profile upkeep over one copier collection of the application document. Its runs save
// this PC's profiles to the copiers that need them (repair), delete them (delete) or mark the copiers that do
// not answer as blocked; a run is synchronous, or asynchronous with its results arriving as copier events
// through one CCopierSink per started operation and shown by the progress model (CSaveDialog). Each copier
// keeps a failure record, and one whose fail count reached DiscardedScannerTimeout is validated first.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "XBSDKLib.h"
#include "com/comptr.h"
#include "com/hresult.h"
#include "ftp/ftp_logger.h"

namespace quarrine {

class CQuarrineApp;
class CCopierSink;

class CProfileUpdate {
public:
    CProfileUpdate(CQuarrineApp& app, CComPtr<IVarnoCasperon> casperon);
    virtual ~CProfileUpdate();
    CProfileUpdate(const CProfileUpdate&) = delete;
    CProfileUpdate& operator=(const CProfileUpdate&) = delete;

    // The progress text of a run.
    virtual void Report(const std::string& message);

    // Binds the object to the copier collection of that name.
    bool Initialize(const std::string& name);

    long GetProfileCount(IVarnoXBCopier* copier);
    bool IsCopierBlocked(IVarnoXBCopier* copier);
    bool CopierIsReachable(IVarnoXBCopier* copier);
    bool SaveCopierProfiles(IVarnoXBCopier* copier, bool async);
    bool DeleteCopierProfiles(IVarnoXBCopier* copier, bool async);

    // True when the run went through (an asynchronous one: its operations are under way and the object must
    // stay alive); false without a collection, on an error, or when an asynchronous run has nothing to do.
    bool RepairProfiles(bool async);
    bool DeleteProfiles(bool async);
    // Marks every copier of the collection that does not answer as blocked.
    bool SetBlockedCopiers();

    // A copier reported the end of the asynchronous operation of that cookie.
    HRESULT OperationComplete(long cookie);
    // The progress model closed: every pending operation is let go.
    HRESULT CancelPendingOperations();

    bool IsIssued() const noexcept { return issued_; }
    bool IsFinished() const noexcept { return finished_; }
    // A repair or delete run is executing (its calls to the copiers serve the main thread's messages).
    bool IsRunning() const noexcept { return running_; }
    int ProfileTotal() const noexcept { return profileTotal_; }
    std::size_t PendingOperations() const noexcept { return pending_.size(); }
    const std::string& CollectionName() const noexcept { return name_; }

protected:
    tessaly::ftp::CFTPLogger& Log() const;

private:
    struct Kind;
    struct PendingOperation {
        CComPtr<IVarnoXBCopier> copier;
        CComPtr<CCopierSink> sink;
        bool completed = false;
    };
    using Operation = HRESULT (IVarnoXBCopier::*)(VARIANT, BSTR, VARIANT_BOOL, LONG*);
    static const Kind kRepair;
    static const Kind kDelete;

    bool Run(const Kind& kind, bool async);
    void RunCopier(const Kind& kind, IVarnoXBCopier* copier, bool async, bool secondPass);
    bool CopierOperation(const Kind& kind, IVarnoXBCopier* copier, bool async);
    // False when the copier is to be skipped (it failed validation with a validation code).
    bool PassesValidation(IVarnoXBCopier* copier);
    void StartAsync(IVarnoXBCopier* copier, Operation operation);
    void UpdateCopierFailInfo(IVarnoXBCopier* copier, long before, long after);
    bool BeginDialog(const Kind& kind);
    int CountProfiles(const Kind& kind);
    CComPtr<IVarnoXBCopiers> Collection(const char16_t* name, HRESULT& hr);
    HRESULT FinishIfComplete();
    void ReleaseAllSinks();
    // The copier reaches the reachability rule with that status.
    static bool IsReachableStatus(QvrCopierStatus status);
    // The run is the periodic timer's, the start-up repair or one after an address change.
    bool CountsModifiedProfiles() const;

    CQuarrineApp& app_;
    CComPtr<IVarnoCasperon> casperon_;
    CComPtr<IVarnoXBCopiers> copiers_;
    int profileTotal_ = 0;
    bool issued_ = false;
    bool finished_ = true;
    bool running_ = false;
    std::string name_;
    std::map<long, PendingOperation> pending_;
};

// The upkeep object that reports its progress to the FTP log.
class CLoggedProfileUpdate : public CProfileUpdate {
public:
    CLoggedProfileUpdate(CQuarrineApp& app, CComPtr<IVarnoCasperon> casperon, tessaly::ftp::CFTPLogger* log)
        : CProfileUpdate(app, std::move(casperon)), log_(log) {}
    void Report(const std::string& message) override;

private:
    tessaly::ftp::CFTPLogger* log_;
};

// The copier collection of that name, made by the application object; hr is CreateInstance's result (or the
// query's), and the collection null unless it is S_OK.
CComPtr<IVarnoXBCopiers> OpenCopierCollection(IVarnoCasperon* casperon, const char16_t* name, HRESULT& hr);

// The current upkeep object (owned; null when none), the run of the user's Update Now (2 while it runs, else
// 0). Main thread only.
extern CProfileUpdate* g_pProfileUpdate;
extern int g_nUpkeepState;

// Makes the object current, discarding the previous current one; the object.
CProfileUpdate* MakeCurrentUpkeep(std::unique_ptr<CProfileUpdate> upkeep);
void DiscardCurrentUpkeep();
// A run is under way: the current object's run is executing (a trigger arrived from its calls' waits), or an
// asynchronous run's progress model is open and it has not finished. A trigger then refuses to start (with
// the log line naming it), and the timer tries again at its next tick.
bool RefuseWhileUpkeepPending(tessaly::ftp::CFTPLogger& log, const char* trigger);

} // namespace quarrine
