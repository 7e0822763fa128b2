// The tray's triggers of the profile upkeep: Update Now, the automatic registration and deletion, the fail
// counts after a deletion, and the checks they are made of.
#include <filesystem>
#include <memory>
#include <strings.h>

#include "application/quarrine_app.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "framework/qvr_config.h"
#include "os/process.h"
#include "settings/qvr_config_document.h"
#include "tray/system_tray.h"
#include "upkeep/fail_record.h"
#include "upkeep/profile_update.h"
#include "upkeep/save_dialog.h"

namespace quarrine {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// The collection of that name, or an error.
CComPtr<IVarnoXBCopiers> Copiers(IVarnoCasperon* casperon, const char16_t* name) {
    HRESULT hr = S_OK;
    CComPtr<IVarnoXBCopiers> collection = OpenCopierCollection(casperon, name, hr);
    // A failed open becomes a ComError, so the callers need only one catch for the whole walk
    // through a collection.
    throwIfFailed(hr);
    return collection;
}

CComPtr<IVarnoXBCopier> CopierAt(IVarnoXBCopiers* copiers, LONG index) {
    CComPtr<IVarnoXBCopier> copier;
    throwIfFailed(copiers->get_Item(CComVariant(index), &copier));
    return copier;
}

LONG CountOf(IVarnoXBCopiers* copiers) {
    LONG count = 0;
    throwIfFailed(copiers->get_Count(&count));
    return count;
}

// Some copier of the collection has modified profiles.
bool AnyModified(IVarnoXBCopiers* copiers) {
    // Items are numbered from 1 up to and including the count. An empty collection gives false,
    // and the walk stops at the first copier with modified profiles.
    for (LONG index = 1, count = CountOf(copiers); index <= count; ++index) {
        LONG modified = 0;
        throwIfFailed(CopierAt(copiers, index)->get_ProfilesModifiedCount(&modified));
        if (modified != 0)
            return true;
    }
    return false;
}

} // namespace

std::string CSystemTray::GetOpcodeName(QvrProfileOpcode opcode) {
    switch (opcode) {
    case qvrProfileOpcode_Noop:
        return "NOOP";
    case qvrProfileOpcode_Add:
        return "ADD";
    case qvrProfileOpcode_Upd:
        return "UPDATE";
    case qvrProfileOpcode_Del:
        return "DELETE";
    default:
        // An opcode outside the four gives an empty name, which UpdateDeleteProfilesFailCount
        // treats like any name other than ADD.
        return {};
    }
}

bool CSystemTray::IsClientProgramRunning() const {
    // One of the three conditions is enough. OnTimer then leaves out this tick's update, and the
    // next tick asks again.
    return tessaly::os::isProcessRunning("Bexalon") || tessaly::os::isProcessRunning("Tolvane") ||
           app_.IsShutdownNoticeShown();
}

bool CSystemTray::IsHostIPChanged() {
    // Cleared first, so that each early return below leaves it false and nothing from an earlier
    // check remains.
    m_bAddressChanged = false;
    std::string previous;
    if (!app_.UpdatePrevHostIp(false, previous))
        return false;
    const std::string address = tessaly::ftp::CQuarrine::GetHostIP();
    // The loopback address is not taken as a new address, so a PC that has no other address at the
    // moment starts no repair.
    if (address == previous || address == kLoopback)
        return false;
    m_bAddressChanged = true;
    return true;
}

bool CSystemTray::HasModifiedProfiles() {
    try {
        const CComPtr<IVarnoCasperon> casperon = app_.GetCasperon();
        if (!casperon)
            return false;
        if (AnyModified(Copiers(casperon, u"xbtools_Copiers")))
            return true;
        // The deleted copiers count only while one of these flags is set, so OnTimer and
        // OnUpdateNow set theirs before the check is made.
        return (m_bPeriodicUpdateRunning || m_bUpdateNowRunning) &&
               AnyModified(Copiers(casperon, u"DeletedCopiers"));
    } catch (const ComError&) {
        // A collection that cannot be read counts as having nothing modified, so the failure by
        // itself starts no repair.
        return false;
    }
}

void CSystemTray::ForUpdatingCopiersProfilesOpcode() {
    try {
        const CComPtr<IVarnoCasperon> casperon = app_.GetCasperon();
        if (!casperon)
            return;
        const CComPtr<IVarnoXBCopiers> copiers = Copiers(casperon, u"xbtools_myCopiers");
        for (LONG index = 1, count = CountOf(copiers); index <= count; ++index) {
            CComPtr<IVarnoXBProperties> properties;
            throwIfFailed(CopierAt(copiers, index)->get_Properties(&properties));
            // A call can succeed and still give no object. That case is turned into an error so
            // that it ends in the same catch as a failed call.
            if (!properties)
                throw ComError(E_POINTER);
            CComPtr<IVarnoXBProperty> property;
            throwIfFailed(properties->get_Item(CComVariant(u"hostaddressing"), &property));
            if (!property)
                throw ComError(E_POINTER);
            CComVariant value;
            throwIfFailed(property->get_Value(&value));
            // The conversion goes into a second variant, so value keeps its original type and
            // content for the write back.
            CComVariant number;
            throwIfFailed(VariantChangeType(&number, &value, 0, VT_INT));
            // A passing value that is written before the original one: 0 when the copier now uses
            // the IP address or the DNS name, otherwise 1. The second write puts the original
            // back, so the setting ends as it began.
            CComVariant other;
            other.vt = VT_INT;
            other.intVal =
                number.intVal == qvrAddressing_IP || number.intVal == qvrAddressing_DnsName ? 0 : 1;
            // Each write applies the copier's host addressing to this PC's profiles again.
            throwIfFailed(property->put_Value(other));
            throwIfFailed(property->put_Value(value));
        }
    } catch (const ComError&) {
        // An error at one copier ends the whole walk; the copiers after it are not visited in this
        // call.
        app_.Logger().Log("(CSystemTray::ForUpdatingCopiersProfilesOpcode() - Inside catch");
    }
}

void CSystemTray::OnUpdateNow() {
    tessaly::ftp::CFTPLogger& log = app_.Logger();
    // The repair started here goes on after this method has returned, so a second trigger can
    // arrive while it is under way. It has to be turned away before the flags and the current
    // upkeep object are touched.
    if (RefuseWhileUpkeepPending(log, "CSystemTray::OnUpdateNow()"))
        return;
    m_bUpdateNowRunning = true;
    bool dialogOpened = false;
    try {
        // The address is checked first because that call sets m_bAddressChanged, which is read
        // below. When the address has changed, the modified profiles are not looked at, as a
        // repair is due anyway.
        if (IsHostIPChanged() || HasModifiedProfiles()) {
            g_nUpkeepState = 2;
            if (m_bAddressChanged) {
                std::string recorded;
                app_.UpdatePrevHostIp(true, recorded);
                ForUpdatingCopiersProfilesOpcode();
            }
            app_.GetDataFilePath();
            if (const CComPtr<IVarnoCasperon> casperon = app_.GetCasperon()) {
                // MakeCurrentUpkeep takes ownership, and the pointer is only borrowed: it must not
                // be used after DiscardCurrentUpkeep.
                CProfileUpdate* const upkeep =
                    MakeCurrentUpkeep(std::make_unique<CLoggedProfileUpdate>(app_, casperon, &log));
                // A repair that has started is not discarded here, since it still needs its object
                // after this method returns. Only a failed Initialize or a refused repair gives
                // the object up at once.
                if (!upkeep->Initialize(GetCopiersCollectionName()) || !upkeep->RepairProfiles(true)) {
                    DiscardCurrentUpkeep();
                    // A run that failed after its dialog opened ends there, so that it can be closed.
                    if (g_pSaveDialog)
                        g_pSaveDialog->Finish();
                }
                dialogOpened = g_pSaveDialog != nullptr;
            }
        } else {
            app_.Ui().MessageBox(Text(733, "There are no profiles to Update"), Text(736, "Quarrine"));
        }
    } catch (const ComError&) {
        log.Log("(CSystemTray::OnUpdateNow() - Inside catch");
    }
    // Without a dialog to close, nothing else would end the state.
    if (!dialogOpened)
        g_nUpkeepState = 0;
    m_bUpdateNowRunning = false;
}

void CSystemTray::AutoRegisterProfiles() {
    tessaly::ftp::CFTPLogger& log = app_.Logger();
    if (RefuseWhileUpkeepPending(log, "(CSystemTray::AutoRegisterProfiles()"))
        return;
    log.Log("(CSystemTray::AutoRegisterProfiles() - Start");
    try {
        app_.GetDataFilePath();
        if (m_bAddressChanged) {
            log.Log("(CSystemTray::AutoRegisterProfiles() - Host IP is changed");
            std::string recorded;
            app_.UpdatePrevHostIp(true, recorded);
            // Done before HasModifiedProfiles is asked, so the check sees the profiles as they are
            // after the addressing was applied again.
            ForUpdatingCopiersProfilesOpcode();
            // Cleared once the new address is recorded and applied, so the next run does not do it
            // again.
            m_bAddressChanged = false;
        }
        if (!HasModifiedProfiles())
            return;
        // The server's state is kept from before the run, so the icon shown during the work and
        // the one set after it belong to the same state.
        const bool started = app_.Server().IsRunning();
        SetIconAndTip(started ? kIconRunningUninitialized : kIconStoppedUninitialized);
        QVR::WriteQvrConfigValue("AutoProfileRegistration", "TRUE");
        if (const CComPtr<IVarnoCasperon> casperon = app_.GetCasperon()) {
            // Decides which copiers are covered. At a Start both flags are false and only the
            // user's own copiers are repaired. On the timer or after an accepted address change
            // there are two runs, first the available copiers and then the deleted ones.
            const bool available = m_bPeriodicUpdateRunning || m_bRepairAfterAddressChange;
            // Each collection gets an upkeep object of its own. It can be discarded right after
            // the call because RepairProfiles(false) has finished its work when it returns, unlike
            // the run of OnUpdateNow.
            const auto repair = [&](const std::string& name) {
                CProfileUpdate* const upkeep =
                    MakeCurrentUpkeep(std::make_unique<CLoggedProfileUpdate>(app_, casperon, &log));
                if (upkeep->Initialize(name))
                    upkeep->RepairProfiles(false);
                DiscardCurrentUpkeep();
            };
            repair(available ? GetCopiersCollectionName() : GetMyCopiersCollectionName());
            if (available) {
                repair("DeletedCopiers");
                m_bRepairAfterAddressChange = false;
            }
        }
        QVR::WriteQvrConfigValue("AutoProfileRegistration", "FALSE");
        SetIconAndTip(started ? kIconStarted : kIconStopped);
    } catch (const ComError&) {
        log.Log("(CSystemTray::AutoRegisterProfiles() - Inside catch");
    }
}

void CSystemTray::OnAddressChangeYes() {
    // IsHostIPChanged is not asked again: the user's answer alone counts as the change. Both flags
    // have to be set before the call, which reads them to record the address and to choose the
    // collections.
    m_bAddressChanged = true;
    m_bRepairAfterAddressChange = true;
    AutoRegisterProfiles();
}

void CSystemTray::AutoDeleteProfiles() {
    tessaly::ftp::CFTPLogger& log = app_.Logger();
    if (RefuseWhileUpkeepPending(log, "CSystemTray::AutoDeleteProfiles()"))
        return;
    log.Log("CSystemTray::AutoDeleteProfiles() - Start");
    try {
        const std::string& file = app_.GetDataFilePath();
        log.Log("%s", file);
        std::error_code ec;
        // The form with an error code returns false when the path cannot be examined. The other
        // form would throw an exception that the ComError catch below does not take.
        if (!file.empty() && std::filesystem::exists(file, ec)) {
            log.Log("PathFileExists exists");
            SetIconAndTip(kIconStoppedUninitialized);
            if (const CComPtr<IVarnoCasperon> casperon = app_.GetCasperon()) {
                log.Log("pCasperon != NULL");
                CProfileUpdate* const upkeep =
                    MakeCurrentUpkeep(std::make_unique<CLoggedProfileUpdate>(app_, casperon, &log));
                if (upkeep->Initialize(GetMyCopiersCollectionName()))
                    upkeep->DeleteProfiles(false);
                DiscardCurrentUpkeep();
            }
            // Has to follow the deletion, because it judges each copier by the profiles that are
            // still listed afterwards. It also saves the document.
            UpdateDeleteProfilesFailCount();
            SetIconAndTip(kIconStopped);
        }
        log.Log("(CSystemTray::AutoDeleteProfiles() - End");
    } catch (const ComError&) {
        log.Log("(CSystemTray::AutoDeleteProfiles() - Inside catch");
    }
}

void CSystemTray::UpdateDeleteProfilesFailCount() {
    tessaly::ftp::CFTPLogger& log = app_.Logger();
    log.Log("CProfileUpdate::UpdateDeleteProfilesFailCount() - Start");
    try {
        const CComPtr<IVarnoCasperon> casperon = app_.GetCasperon();
        if (!casperon)
            return;
        log.Log("pCasperon != NULL");
        const CComPtr<IVarnoXBCopiers> copiers = Copiers(casperon, u"xbtools_myCopiers");
        if (!copiers)
            throw ComError(E_POINTER);
        log.Log("S_OK == hResult && pCopiersDisp != NULL");
        for (LONG index = 1, count = CountOf(copiers); index <= count; ++index) {
            log.Log("Copier loop");
            const CComPtr<IVarnoXBCopier> copier = CopierAt(copiers, index);
            if (!copier)
                continue;
            log.Log("pCopier != NULL");
            CComPtr<IVarnoXBProfiles> profiles;
            throwIfFailed(copier->get_Profiles(&profiles));
            log.Log("pCopier->get_Profiles() exit");
            if (!profiles)
                throw ComError(E_POINTER);
            LONG profileCount = 0;
            throwIfFailed(profiles->get_Count(&profileCount));
            // A copier with no profiles left is passed over, and its fail record is not changed
            // here.
            if (profileCount == 0)
                continue;
            log.Log("lProfilesCount != 0");
            CComPtr<IUnknown> unknown;
            throwIfFailed(profiles->get__NewEnum(&unknown));
            CComPtr<IEnumVARIANT> items;
            throwIfFailed(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)));
            int failed = 0;
            bool added = false;
            // Testing added first ends the loop without fetching another item. Each item is
            // cleared before the next fetch, because Next overwrites the variant without releasing
            // what it held.
            for (CComVariant item; !added && items->Next(1, &item, nullptr) == S_OK; item.Clear()) {
                log.Log("pEnum->Next()");
                if (item.vt != VT_DISPATCH || !item.pdispVal)
                    throw ComError(DISP_E_TYPEMISMATCH);
                CComPtr<IVarnoXBProfile> profile;
                throwIfFailed(
                    item.pdispVal->QueryInterface(IID_IVarnoXBProfile, reinterpret_cast<void**>(&profile)));
                QvrProfileOpcode opcode = qvrProfileOpcode_Noop;
                throwIfFailed(profile->get_Opcode(&opcode));
                // One profile waiting to be added is enough to clear the copier's fail record and
                // end its loop, whatever was counted before it.
                if (strcasecmp(GetOpcodeName(opcode).c_str(), "ADD") == 0) {
                    log.Log("pCopier->put_Failcount(%s)", "0");
                    ClearFailRecord(copier);
                    added = true;
                } else {
                    log.Log("Profile is failed due to MFP errors");
                    ++failed;
                }
            }
            // Raised once for a copier, however many of its profiles failed. Example: DELETE,
            // DELETE gives failed = 2 and one raise; DELETE, DELETE, ADD also reaches 2, but added
            // is true and nothing is raised.
            if (failed > 0 && !added) {
                NoteFailTime(copier);
                RaiseFailCount(copier);
            }
        }
        // The changes for all the copiers are written in one save after the loop. An error thrown
        // earlier skips it.
        throwIfFailed(casperon->Save(CComVariant(CComBSTR(std::string_view(app_.GetDataFilePath()))), 1));
        log.Log("CProfileUpdate::UpdateDeleteProfilesFailCount() - End");
    } catch (const ComError& failure) {
        log.Log("CProfileUpdate::UpdateDeleteProfilesFailCount() - Inside catch %lx",
                static_cast<unsigned long>(static_cast<ULONG>(failure.hr())));
    }
}

} // namespace quarrine
