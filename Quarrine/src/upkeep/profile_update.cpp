/*
 * Repairs or deletes profiles over a collection of copiers, with one shared path steered by a
 * Kind. Initialize must open the collection before Run walks it; RunCopier then skips blocked and
 * unreachable copiers, and CopierOperation validates the rest and makes the call. A synchronous
 * repair is judged by the modified counts before and after. An asynchronous call leaves a sink in
 * pending_, whose completion comes back by cookie through g_pProfileUpdate to OperationComplete.
 * FinishIfComplete ends such a run once issued_ is set and no entry is open.
 */
#include "upkeep/profile_update.h"

#include <utility>

#include "application/quarrine_app.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "framework/qvr_config.h"
#include "upkeep/copier_sink.h"
#include "upkeep/fail_record.h"
#include "upkeep/save_dialog.h"

namespace quarrine {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

// Owns the current upkeep object: MakeCurrentUpkeep fills it and DiscardCurrentUpkeep deletes it.
// The sinks find their way back through this pointer.
CProfileUpdate* g_pProfileUpdate = nullptr;
int g_nUpkeepState = 0;

namespace {

constexpr char16_t kCopiersProgId[] = u"XBSDK.VarnoXBCopiers";
// Compared with name_ in CopierOperation, so it must spell the same collection as the wide
// literals further down.
constexpr char kDeletedCopiers[] = "DeletedCopiers";
// This result and the next are the two with which ValidateCopier rejects a copier; the three after
// them select a text in ReachabilityText.
constexpr HRESULT kNotSameCopierType = static_cast<HRESULT>(0x82150419);
constexpr HRESULT kValidationFailed = static_cast<HRESULT>(0x82150613);
constexpr HRESULT kNotOnline = static_cast<HRESULT>(0x82150414);
constexpr HRESULT kNoInternet = static_cast<HRESULT>(0x8215040E);
constexpr HRESULT kHttpFailure = static_cast<HRESULT>(0x8215040F);
constexpr UINT kSavingStatus = 728;
constexpr UINT kNothingToUpdate = 733;
constexpr UINT kCaption = 736;

// Marks a run as executing for its scope.
class RunUnderWay {
public:
    explicit RunUnderWay(bool& flag) : flag_(flag) { flag_ = true; }
    // Clears the flag on each way out of Run, including its early return and an exception.
    ~RunUnderWay() { flag_ = false; }
    // A copy would clear the flag at its own end while the run still goes on.
    RunUnderWay(const RunUnderWay&) = delete;
    RunUnderWay& operator=(const RunUnderWay&) = delete;

private:
    bool& flag_;
};

const char* ReachabilityText(HRESULT hr) {
    switch (hr) {
    case E_ABORT:
        return "Copier is password protect. Cannot access copier until password is supplied";
    case E_FAIL:
        return "Unexpected method failure";
    case kNoInternet:
        return "Failed to open an internet connection";
    case kHttpFailure:
        return "HTTP communication with copier has failed. Try rebooting copier";
    case kNotOnline:
        return "copier status indicates it is not online";
    default:
        return "Unexpected HRESULT from get_LogonRequired method";
    }
}

std::string AddressOf(IVarnoXBCopier* copier) {
    CComBSTR ip;
    throwIfFailed(copier->get_ip(&ip));
    return ip.utf8();
}

// Plain text replacement of the first "%s" only; a format without one comes back unchanged, and
// the value is never read as a format.
std::string Formatted(const char* format, const std::string& value) {
    std::string text(format);
    if (const auto at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

} // namespace

// What tells a repair run from a delete run: its texts, its operation and its counts.
struct CProfileUpdate::Kind {
    // Also decides whether validation depends on the measures, whether modified counts are
    // compared, and whether the deleted copiers get a second pass.
    bool repair;
    const char* name;       // of the log lines
    const char* copierName; // SaveCopierProfiles or DeleteCopierProfiles
    const char* begin;
    const char* beginCopier;
    const char* succeeded;
    const char* failed;
    const char* endSkipped;   // after a copier that was skipped
    const char* endAttempted; // after an operation on the copier
    const char* complete;
    const char* nothingToDo;
    // Both operations share one signature, which lets CopierOperation and StartAsync call either
    // through this pointer.
    Operation operation;
    // The yes-or-no gate of CopierOperation, while the count below serves CountProfiles in sizing
    // the dialog.
    HRESULT (IVarnoXBCopier::*toDo)(VARIANT_BOOL*);
    HRESULT (IVarnoXBCopier::*toDoCount)(LONG*);
};

CProfileUpdate::CProfileUpdate(CQuarrineApp& app, CComPtr<IVarnoCasperon> casperon)
    : app_(app), casperon_(std::move(casperon)) {}

CProfileUpdate::~CProfileUpdate() {
    // Sinks go first, so that they are disconnected before the collection and the object that
    // supplied it are released.
    ReleaseAllSinks();
    copiers_.Release();
    casperon_.Release();
}

void CProfileUpdate::Report(const std::string&) {}

// The message is passed as an argument, not as the format, so a percent sign in it does no harm.
void CLoggedProfileUpdate::Report(const std::string& message) {
    if (log_)
        log_->Log("%s", message);
}

tessaly::ftp::CFTPLogger& CProfileUpdate::Log() const {
    return app_.Logger();
}

const CProfileUpdate::Kind CProfileUpdate::kRepair{
    .repair = true,
    .name = "RepairProfiles",
    .copierName = "SaveCopierProfiles",
    .begin = "ProfileUpdate process begin",
    .beginCopier = "Begin Profile Repair for copier %s",
    .succeeded = "  Save profile operation succeeded",
    .failed = "  Save profiles operation failed",
    .endSkipped = "End Profile Repair for copier %s",
    .endAttempted = "End Profile Repair for copier %s",
    .complete = "ProfileUpdate process complete",
    .nothingToDo = "  no profiles were updated for this copier",
    .operation = &IVarnoXBCopier::SaveProfilesToStorage,
    .toDo = &IVarnoXBCopier::get_ProfilesModified,
    .toDoCount = &IVarnoXBCopier::get_ProfilesModifiedCount,
};

const CProfileUpdate::Kind CProfileUpdate::kDelete{
    .repair = false,
    .name = "DeleteProfiles",
    .copierName = "DeleteCopierProfiles",
    .begin = "ProfileDelete process begin",
    .beginCopier = "Begin Profile delete for copier %s",
    .succeeded = "  Delete profile operation succeeded",
    .failed = "  Delete profiles operation failed",
    .endSkipped = "End Profile delete for copier %s",
    .endAttempted = "End Profile Deletion for copier %s",
    .complete = "ProfileDelete process complete",
    .nothingToDo = "  no profiles were deleted from this copier",
    .operation = &IVarnoXBCopier::DeleteProfilesFromMFP,
    .toDo = &IVarnoXBCopier::get_ProfilesToDel,
    .toDoCount = &IVarnoXBCopier::get_ProfilesCountToDel,
};

// Only S_OK counts as success. Another success code such as S_FALSE stays in hr but gives a null
// collection, so callers must check the pointer as well as FAILED(hr).
CComPtr<IVarnoXBCopiers> OpenCopierCollection(IVarnoCasperon* casperon, const char16_t* name, HRESULT& hr) {
    CComPtr<IDispatch> made;
    CComPtr<IVarnoXBCopiers> collection;
    hr = casperon
             ? casperon->CreateInstance(CComVariant(kCopiersProgId), CComVariant(name), CComVariant(), &made)
             : E_POINTER;
    // A call that claims success without an object becomes an error here, before made is used.
    if (hr == S_OK && !made)
        hr = E_POINTER;
    if (hr == S_OK)
        hr = made->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&collection));
    if (hr != S_OK)
        collection.Release();
    return collection;
}

CComPtr<IVarnoXBCopiers> CProfileUpdate::Collection(const char16_t* name, HRESULT& hr) {
    return OpenCopierCollection(casperon_, name, hr);
}

bool CProfileUpdate::Initialize(const std::string& name) {
    Log().Log("CProfileUpdate::Initialize(%s) - Start", name);
    // The old collection goes first: after a failed Initialize there is none, and Run returns
    // false instead of working on the earlier one.
    copiers_.Release();
    if (casperon_) {
        HRESULT hr = S_OK;
        copiers_ = Collection(tessaly::com::toUtf16(name).c_str(), hr);
        if (FAILED(hr) || !copiers_) {
            copiers_.Release();
            Log().Log("CProfileUpdate::Initialize() - Failed to get copier collection [%s] from casperon",
                      name);
        } else {
            // Follows the collection only on success; CopierOperation uses it to recognise a run
            // over the deleted copiers.
            name_ = name;
        }
    }
    if (!copiers_)
        return false;
    Log().Log("CProfileUpdate::Initialize() - End");
    return true;
}

long CProfileUpdate::GetProfileCount(IVarnoXBCopier* copier) {
    Log().Log("CProfileUpdate::GetProfileCount() - Start");
    try {
        CComPtr<IVarnoXBProfiles> profiles;
        throwIfFailed(copier->get_Profiles(&profiles));
        if (!profiles)
            throw ComError(E_POINTER);
        LONG count = 0;
        throwIfFailed(profiles->get_Count(&count));
        Log().Log("CProfileUpdate::GetProfileCount() - End");
        return count;
    } catch (const ComError&) {
        Log().Log("CProfileUpdate::GetProfileCount() - Inside catch");
        // A failed read looks like an empty copier, and RunCopier then skips it.
        return 0;
    }
}

// The flag counts only while the measures are enabled, and a flag that cannot be read counts as
// not blocked.
bool CProfileUpdate::IsCopierBlocked(IVarnoXBCopier* copier) {
    Log().Log("CProfileUpdate::IsCopierBlocked() - Start");
    bool blocked = false;
    if (MeasuresEnabled()) {
        VARIANT_BOOL value = VARIANT_FALSE;
        blocked = SUCCEEDED(copier->get_Blocked(&value)) && value == VARIANT_TRUE;
    }
    Log().Log("CProfileUpdate::IsCopierBlocked() - End");
    return blocked;
}

// Shared by CountProfiles and CopierIsReachable, so the dialog's total and the run apply the same
// rule.
bool CProfileUpdate::IsReachableStatus(QvrCopierStatus status) {
    return status == qvrCopierStatusOnline ||
           (status == qvrCopierStatusCommunicationError && MeasuresEnabled());
}

bool CProfileUpdate::CopierIsReachable(IVarnoXBCopier* copier) {
    Log().Log("CProfileUpdate::CopierIsReachable() - Start");
    QvrCopierStatus status = qvrCopierStatusUnknown;
    HRESULT hr = copier->get_Status(VARIANT_TRUE, -1, &status);
    // An answered call with an unusable status is turned into an error code, so one text lookup
    // serves both cases.
    if (SUCCEEDED(hr) && !IsReachableStatus(status))
        hr = kNotOnline;
    if (FAILED(hr))
        Report(ReachabilityText(hr));
    Log().Log("CProfileUpdate::CopierIsReachable() - End");
    return SUCCEEDED(hr);
}

bool CProfileUpdate::PassesValidation(IVarnoXBCopier* copier) {
    std::string limit;
    QVR::ReadQvrConfigValue("DiscardedScannerTimeout", limit);
    const long failures = FailCountOf(copier);
    // With a limit of 3, a count of 2 passes without asking the copier and a count of 3 goes to
    // ValidateCopier. An empty limit reads as 0, so a count of 0 is validated too.
    if (failures < DecimalCount(limit))
        return true;
    const CComBSTR ip{std::string_view(AddressOf(copier))};
    const HRESULT hr = copier->ValidateCopier(ip);
    // Only these two results reject the copier and raise its count. Other errors throw below,
    // which fails the operation in CopierOperation but leaves the count alone.
    if (hr == kNotSameCopierType || hr == kValidationFailed) {
        // Built from the count already read, which spares the second read that RaiseFailCount
        // would make.
        const std::string raised = std::to_string(failures + 1);
        throwIfFailed(copier->put_Failcount(CComBSTR(std::string_view(raised))));
        return false;
    }
    throwIfFailed(hr);
    return true;
}

bool CProfileUpdate::SaveCopierProfiles(IVarnoXBCopier* copier, bool async) {
    return CopierOperation(kRepair, copier, async);
}

bool CProfileUpdate::DeleteCopierProfiles(IVarnoXBCopier* copier, bool async) {
    return CopierOperation(kDelete, copier, async);
}

// Handles its own ComErrors and returns false, so one copier's failure does not end the walk in
// Run.
bool CProfileUpdate::CopierOperation(const Kind& kind, IVarnoXBCopier* copier, bool async) {
    Log().Log("CProfileUpdate::%s() - Start", kind.copierName);
    try {
        // A delete is validated whatever the measures say.
        if ((!kind.repair || MeasuresEnabled()) && !PassesValidation(copier))
            return false;
        VARIANT_BOOL toDo = VARIANT_FALSE;
        throwIfFailed((copier->*kind.toDo)(&toDo));
        // Nothing to do is a success, so the caller reports the operation as succeeded.
        if (toDo != VARIANT_TRUE) {
            Report(kind.nothingToDo);
            return true;
        }
        if (async) {
            // True then means only that the operation was started; its outcome arrives later
            // through the sink.
            StartAsync(copier, kind.operation);
        } else {
            LONG before = 0, after = 0, cookie = 0;
            if (kind.repair)
                throwIfFailed(copier->get_ProfilesModifiedCount(&before));
            // The result of a synchronous call shows in the counts.
            (copier->*kind.operation)(CComVariant(), CComBSTR(u""), VARIANT_FALSE, &cookie);
            if (kind.repair) {
                throwIfFailed(copier->get_ProfilesModifiedCount(&after));
                // A copier in the deleted list leaves it once no modified profile remains; while
                // some remain, it stays and its failure record is updated instead.
                if (name_ == kDeletedCopiers && after == 0) {
                    CComVariant item(static_cast<IDispatch*>(copier));
                    throwIfFailed(copiers_->Remove(item));
                    Log().Log("Removed the copier from deleted copier list");
                } else {
                    UpdateCopierFailInfo(copier, before, after);
                }
            }
        }
        Log().Log("CProfileUpdate::%s() - End\n", kind.copierName);
        return true;
    } catch (const ComError&) {
        Log().Log("CProfileUpdate::%s() - Inside Catch\n", kind.copierName);
        return false;
    }
}

void CProfileUpdate::StartAsync(IVarnoXBCopier* copier, Operation operation) {
    const CComPtr<CCopierSink> sink = CCopierSink::Create();
    // Connected before the call is made, because events may arrive while the call is still
    // running.
    throwIfFailed(sink->Advise(copier));
    LONG cookie = 0;
    const HRESULT hr = (copier->*operation)(CComVariant(), CComBSTR(u""), VARIANT_TRUE, &cookie);
    // Anything but S_OK is a failure here, and a success code such as S_FALSE is thrown as E_FAIL.
    if (hr != S_OK) {
        // Without an entry in pending_ nothing else would disconnect this sink by name, so it is
        // done before the throw.
        sink->Unadvise();
        throw ComError(FAILED(hr) ? hr : E_FAIL);
    }
    // The copier's events are served while the call waits: its completion may have come already.
    pending_[cookie] = PendingOperation{copier, sink, sink->HasCompleted(cookie)};
}

// Judges a repair by its counts: from 5 to 5 notes a failure, from 5 to 2 clears the record, from
// 5 to 6 changes nothing. Errors are swallowed, so trouble with the record does not fail the
// operation.
void CProfileUpdate::UpdateCopierFailInfo(IVarnoXBCopier* copier, long before, long after) {
    try {
        if (after == before) {
            if (!MeasuresEnabled())
                return;
            NoteFailTime(copier);
            // The failure time is noted in any run with measures, but the count rises only in a
            // periodic one.
            if (app_.Tray().m_bPeriodicUpdateRunning)
                RaiseFailCount(copier);
        } else if (after < before) {
            ClearFailRecord(copier);
        }
    } catch (const ComError&) {
    }
}

int CProfileUpdate::CountProfiles(const Kind& kind) {
    int total = 0;
    try {
        // Opens its collections by name, independent of the one Initialize opened.
        std::vector<const char16_t*> names{u"xbtools_Copiers"};
        if (kind.repair)
            names.push_back(u"DeletedCopiers");
        for (const char16_t* name : names) {
            HRESULT hr = S_OK;
            const CComPtr<IVarnoXBCopiers> collection = Collection(name, hr);
            throwIfFailed(hr);
            if (!collection)
                throw ComError(E_POINTER);
            LONG count = 0;
            throwIfFailed(collection->get_Count(&count));
            // The collection's items are numbered from 1.
            for (LONG index = 1; index <= count; ++index) {
                CComPtr<IVarnoXBCopier> copier;
                throwIfFailed(collection->get_Item(CComVariant(index), &copier));
                LONG profiles = 0;
                // Read before the copier is filtered, so a failed read ends the counting even for
                // a copier that would have been left out.
                throwIfFailed((copier->*kind.toDoCount)(&profiles));
                if (IsCopierBlocked(copier))
                    continue;
                QvrCopierStatus status = qvrCopierStatusUnknown;
                throwIfFailed(copier->get_Status(VARIANT_TRUE, -1, &status));
                if (IsReachableStatus(status))
                    total += profiles;
            }
        }
    } catch (const ComError&) {
    }
    // After an error this is the total gathered so far.
    return total;
}

// Returns false when there is nothing to do, and Run then stops before touching a copier.
bool CProfileUpdate::BeginDialog(const Kind& kind) {
    profileTotal_ = 0;
    CSystemTray& tray = app_.Tray();
    // The tray stays disabled only during the count; CountProfiles handles ComError itself, so the
    // flag is set again afterwards.
    tray.m_bTrayEnabled = false;
    profileTotal_ = CountProfiles(kind);
    tray.m_bTrayEnabled = true;
    if (profileTotal_ > 0) {
        // The global owns the dialog, so the previous one is deleted before the pointer is
        // replaced.
        delete g_pSaveDialog;
        g_pSaveDialog = new CSaveDialog(app_.Ui(), profileTotal_, false);
        g_pSaveDialog->Create(kind.repair);
        g_pSaveDialog->SetStatusText(CSystemTray::Text(kSavingStatus, "Saving profiles to scanners...."));
        // Reset before the first operation starts, so an early completion finds issued_ false and
        // cannot end the run.
        issued_ = false;
        finished_ = false;
        // Leaves pending_ empty, so that no cookie of an earlier run is waited for.
        ReleaseAllSinks();
        return true;
    }
    // No operation will follow, so the run is marked as ended at once; otherwise it would look as
    // if completions were still due.
    issued_ = true;
    finished_ = true;
    app_.SaveDocument();
    g_nUpkeepState = 0;
    app_.Ui().MessageBox(CSystemTray::Text(kNothingToUpdate, "There are no profiles to Update"),
                         CSystemTray::Text(kCaption, "Quarrine"));
    return false;
}

// Chooses in RunCopier whether a repair counts only the modified profiles or all profiles on the
// copier.
bool CProfileUpdate::CountsModifiedProfiles() const {
    const CSystemTray& tray = app_.Tray();
    return tray.m_bPeriodicUpdateRunning || !app_.ProfileUpdateEnable().empty() ||
           tray.m_bRepairAfterAddressChange;
}

void CProfileUpdate::RunCopier(const Kind& kind, IVarnoXBCopier* copier, bool async, bool secondPass) {
    const std::string ip = AddressOf(copier);
    Report(Formatted(kind.beginCopier, ip));
    // An asynchronous run has counted already in BeginDialog, and the second pass over the deleted
    // copiers goes without this check.
    if (!async && !secondPass) {
        LONG count = 0;
        if (kind.repair && CountsModifiedProfiles())
            throwIfFailed(copier->get_ProfilesModifiedCount(&count));
        else
            count = GetProfileCount(copier);
        if (count == 0) {
            Report("  No profiles exist on copier");
            Report(Formatted(kind.endSkipped, ip));
            return;
        }
    }
    // Tested before the status query, so a blocked copier is not contacted for it.
    if (IsCopierBlocked(copier)) {
        Report("  Copier is blocked with the current network");
        Report(Formatted(kind.endSkipped, ip));
        return;
    }
    if (CopierIsReachable(copier)) {
        const bool done = CopierOperation(kind, copier, async);
        // Done also covers a copier with nothing to do and an operation that was only started.
        Report(done ? kind.succeeded : kind.failed);
        Report(Formatted(kind.endAttempted, ip));
        return;
    }
    Report("  Copier is not reachable");
    Report(Formatted(kind.endSkipped, ip));
    // An unreachable copier counts as a failure only in the first pass of a periodic repair.
    if (kind.repair && !secondPass && app_.Tray().m_bPeriodicUpdateRunning)
        RaiseFailCount(copier);
}

bool CProfileUpdate::Run(const Kind& kind, bool async) {
    const RunUnderWay underWay(running_);
    Log().Log("CProfileUpdate::%s() - Start", kind.name);
    // Without a collection the whole body is skipped, but the closing report is still made.
    bool result = copiers_ != nullptr;
    if (result) {
        if (async && !BeginDialog(kind))
            return false;
        try {
            Report(kind.begin);
            CComPtr<IUnknown> unknown;
            throwIfFailed(copiers_->get__NewEnum(&unknown));
            CComPtr<IEnumVARIANT> items;
            throwIfFailed(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)));
            // Next overwrites the variant without releasing it, so each item is cleared before the
            // next is fetched.
            for (CComVariant item; items->Next(1, &item, nullptr) == S_OK; item.Clear()) {
                if (item.vt != VT_DISPATCH || !item.pdispVal)
                    throw ComError(DISP_E_TYPEMISMATCH);
                CComPtr<IVarnoXBCopier> copier;
                throwIfFailed(
                    item.pdispVal->QueryInterface(IID_IVarnoXBCopier, reinterpret_cast<void**>(&copier)));
                RunCopier(kind, copier, async, false);
            }
            // The second pass takes the deleted copiers, whose modified profiles CountProfiles has
            // included for a repair.
            if (kind.repair && app_.Tray().m_bUpdateNowRunning) {
                HRESULT hr = S_OK;
                const CComPtr<IVarnoXBCopiers> deleted = Collection(u"DeletedCopiers", hr);
                throwIfFailed(hr);
                // A success code other than S_OK comes with no collection; the pass is then
                // skipped without an error.
                if (hr == S_OK && deleted) {
                    LONG count = 0;
                    throwIfFailed(deleted->get_Count(&count));
                    for (LONG index = 1; index <= count; ++index) {
                        CComPtr<IVarnoXBCopier> copier;
                        throwIfFailed(deleted->get_Item(CComVariant(index), &copier));
                        RunCopier(kind, copier, async, true);
                    }
                }
            }
            if (async) {
                if (pending_.empty())
                    finished_ = true;
                // Set only after the last operation was started, so a completion during the loop
                // cannot end the run early. The direct call below then catches the case where all
                // completions have already come.
                issued_ = true;
                throwIfFailed(FinishIfComplete());
            } else {
                std::string address;
                app_.UpdatePrevHostIp(true, address);
                Report(app_.SaveDocument() ? "Casperon file saved" : "Casperon file save failure");
            }
        } catch (const ComError&) {
            Log().Log("CProfileUpdate::%s() Failed - Inside catch", kind.name);
            result = false;
        }
    }
    Report(kind.complete);
    Log().Log("CProfileUpdate::%s() - End", kind.name);
    return result;
}

bool CProfileUpdate::RepairProfiles(bool async) {
    return Run(kRepair, async);
}

bool CProfileUpdate::DeleteProfiles(bool async) {
    return Run(kDelete, async);
}

// Leaves the profiles alone and only refreshes the Blocked flag that IsCopierBlocked reads. An
// error ends the walk with false, and flags already set stay as they are.
bool CProfileUpdate::SetBlockedCopiers() {
    Log().Log("CProfileUpdate::SetBlockedCopiers() - Start");
    bool result = false;
    if (copiers_) {
        try {
            Report("ProfileUpdate process begin");
            CComPtr<IUnknown> unknown;
            throwIfFailed(copiers_->get__NewEnum(&unknown));
            CComPtr<IEnumVARIANT> items;
            throwIfFailed(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)));
            for (CComVariant item; items->Next(1, &item, nullptr) == S_OK; item.Clear()) {
                if (item.vt != VT_DISPATCH || !item.pdispVal)
                    throw ComError(DISP_E_TYPEMISMATCH);
                CComPtr<IVarnoXBCopier> copier;
                throwIfFailed(
                    item.pdispVal->QueryInterface(IID_IVarnoXBCopier, reinterpret_cast<void**>(&copier)));
                const std::string ip = AddressOf(copier);
                Report(Formatted("Begin checking the copier %s", ip));
                if (CopierIsReachable(copier)) {
                    // A copier that answers again is no longer blocked.
                    VARIANT_BOOL blocked = VARIANT_FALSE;
                    // Written only when it is set, which spares a copier that was never blocked
                    // the needless write.
                    if (SUCCEEDED(copier->get_Blocked(&blocked)) && blocked == VARIANT_TRUE)
                        copier->put_Blocked(VARIANT_FALSE);
                    continue;
                }
                Report("Copier is not reachable");
                copier->put_Blocked(VARIANT_TRUE);
                Report(Formatted("Set copier as blocked. End checking the copier %s", ip));
            }
            result = true;
        } catch (const ComError&) {
            Log().Log("CProfileUpdate::SetBlockedCopiers() Failed - Inside catch");
            return false;
        }
    }
    Log().Log("CProfileUpdate::SetBlockedCopiers() - End");
    return result;
}

HRESULT CProfileUpdate::OperationComplete(long cookie) {
    // A cookie not yet entered is no error: StartAsync enters it later, already marked as
    // completed.
    if (const auto found = pending_.find(cookie); found != pending_.end())
        found->second.completed = true;
    return FinishIfComplete();
}

HRESULT CProfileUpdate::FinishIfComplete() {
    // While operations are still being started, an empty or completed list says nothing about the
    // whole run.
    if (!issued_)
        return S_OK;
    // With cookies 3 and 4 pending, the completion of 3 returns here and that of 4 goes on.
    // Completed entries stay in the map, since this code can run inside the handler of a sink that
    // the map keeps alive.
    for (const auto& [cookie, operation] : pending_)
        if (!operation.completed)
            return S_OK;
    if (g_pSaveDialog)
        g_pSaveDialog->FillProgress();
    app_.SaveDocument();
    // Set before the dialog's Finish, so that code run from there already sees the run as
    // finished.
    finished_ = true;
    if (g_pSaveDialog)
        g_pSaveDialog->Finish();
    return S_OK;
}

HRESULT CProfileUpdate::CancelPendingOperations() {
    // Starts from the beginning each time, so no iterator is carried across Unadvise.
    while (!pending_.empty()) {
        const auto first = pending_.begin();
        // Only the event connection is cut; no call asks the copier to stop. The map's reference
        // keeps the sink alive until it is disconnected, so the erase must come second.
        first->second.sink->Unadvise();
        pending_.erase(first);
    }
    return S_OK;
}

void CProfileUpdate::ReleaseAllSinks() {
    CancelPendingOperations();
}

CProfileUpdate* MakeCurrentUpkeep(std::unique_ptr<CProfileUpdate> upkeep) {
    // The old object goes before the new one is published, so its sinks are disconnected by the
    // time the new upkeep can start operations.
    DiscardCurrentUpkeep();
    g_pProfileUpdate = upkeep.release();
    return g_pProfileUpdate;
}

void DiscardCurrentUpkeep() {
    // The global is null before the destructor runs, so an event that arrives while the sinks are
    // being disconnected finds no half-destroyed object.
    delete std::exchange(g_pProfileUpdate, nullptr);
}

// Returns true when the caller must not start. The running flag covers a run that is still
// executing; an open dialog covers one that waits for completions, and counts as pending also when
// no upkeep object exists.
bool RefuseWhileUpkeepPending(tessaly::ftp::CFTPLogger& log, const char* trigger) {
    const bool running = g_pProfileUpdate && g_pProfileUpdate->IsRunning();
    const bool pending = g_pSaveDialog && !(g_pProfileUpdate && g_pProfileUpdate->IsFinished());
    if (!running && !pending)
        return false;
    log.Log("%s - refused: the profile update under way has not finished", trigger);
    return true;
}

} // namespace quarrine
