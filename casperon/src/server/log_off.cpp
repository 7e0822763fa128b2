/*
 * Carries out the log-off: LogOff checks two settings, collects the copiers worth handling, starts
 * their deletions, waits for them and saves the application's data. The copiers are driven through
 * their interfaces on the calling thread, and the wait runs that thread's GLib context so their
 * work can proceed. HasProfilesToDelete decides both which copiers get a deletion and when the
 * wait is over. The order matters: a save before the wait would miss what the deletions change.
 */
#include "server/log_off.h"

#include <glib.h>

#include <algorithm>
#include <vector>

#include "application/varno_casperon.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/enumvariant.h"
#include "errors/registered_names.h"
#include "framework/data_file.h"
#include "framework/locale.h"
#include "framework/qvr_config.h"
#include "os/event_log.h"
#include "os/named_event.h"

namespace casperon {
namespace {

constexpr UINT kWindowTitle = 746;
constexpr UINT kDeletionNotice = 747;

// The value is upper-cased before the comparison, so "true" and "True" count, but text with a
// space around it does not.
bool IsTrue(std::string_view key) {
    std::string value;
    QVR::ReadQvrConfigValue(key, value);
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return value == "TRUE";
}

// What the hidden window would show while the profiles are deleted goes to the event log.
void LogDeletionNotice() {
    const auto& resources = QVR::ModuleLocale().Resources();
    std::string text(resources.string(kWindowTitle).value_or(""));
    text += resources.string(kDeletionNotice).value_or("");
    tessaly::os::reportEvent(QVR::ClassSourceName(CLSID_VarnoCasperon), EVENTLOG_INFORMATION_TYPE, 0,
                             TLB_QVR_I_GENERIC_STRING, {text});
}

// A failing query counts as nothing to delete, so a copier that stops answering properly does not
// hold up WaitForDeletions.
bool HasProfilesToDelete(IVarnoXBCopier* copier) {
    VARIANT_BOOL toDelete = VARIANT_FALSE;
    return SUCCEEDED(copier->get_ProfilesToDel(&toDelete)) && toDelete == VARIANT_TRUE;
}

// A copier the log-off handles: not blocked, online or with a communication error, with profiles.
bool IsHandled(IVarnoXBCopier* copier) {
    // Each query that fails rules the copier out, so one that cannot tell its state is left alone.
    VARIANT_BOOL blocked = VARIANT_FALSE;
    if (FAILED(copier->get_Blocked(&blocked)) || blocked == VARIANT_TRUE)
        return false;
    QvrCopierStatus status{};
    if (FAILED(copier->get_Status(VARIANT_FALSE, -1, &status)) ||
        (status != qvrCopierStatusOnline && status != qvrCopierStatusCommunicationError))
        return false;
    CComPtr<IVarnoXBProfiles> profiles;
    LONG count = 0;
    return SUCCEEDED(copier->get_Profiles(&profiles)) && profiles && SUCCEEDED(profiles->get_Count(&count)) &&
           count > 0;
}

// The copiers of the user's list that the log-off handles; nothing when the list cannot be had.
std::vector<CComPtr<IVarnoXBCopier>> HandledCopiers(IVarnoCasperon* application) {
    std::vector<CComPtr<IVarnoXBCopier>> handled;
    CComPtr<IDispatch> created;
    if (FAILED(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"),
                                           CComVariant(u"xbtools_myCopiers"), CComVariant(), &created)) ||
        !created)
        return handled;
    CComPtr<IVarnoXBCopiers> copiers;
    CComPtr<IUnknown> enumerator;
    CComPtr<IEnumVARIANT> elements;
    if (FAILED(created->QueryInterface(IID_IVarnoXBCopiers, reinterpret_cast<void**>(&copiers))) ||
        FAILED(copiers->get__NewEnum(&enumerator)) || !enumerator ||
        FAILED(enumerator->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&elements))))
        return handled;
    CComVariant element;
    // Next returns S_FALSE once no element is left, which ends the loop; a failure ends it too,
    // and the copiers found so far are kept.
    while (elements->Next(1, &element, nullptr) == S_OK) {
        CComPtr<IVarnoXBCopier> copier;
        // The type is tested before punkVal is read, because the union holds an interface pointer
        // only for these two types. Elements of other types, null pointers and objects that are no
        // copiers are passed over.
        if ((element.vt == VT_DISPATCH || element.vt == VT_UNKNOWN) && element.punkVal &&
            SUCCEEDED(
                element.punkVal->QueryInterface(IID_IVarnoXBCopier, reinterpret_cast<void**>(&copier))) &&
            IsHandled(copier))
            handled.push_back(std::move(copier));
        // Next overwrites the variant without releasing its old content, so the reference has to
        // be dropped before the next round.
        element.Clear();
    }
    return handled;
}

// Serves the thread's queue, so that the copiers' work goes on, until none of them has profiles left to
// delete or the deadline has passed.
void WaitForDeletions(const std::vector<CComPtr<IVarnoXBCopier>>& deleting, std::chrono::milliseconds bound) {
    GMainContext* context = g_main_context_ref_thread_default();
    // The steady clock keeps the bound independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto pending = [&] {
        return std::any_of(deleting.begin(), deleting.end(),
                           [](const CComPtr<IVarnoXBCopier>& copier) { return HasProfilesToDelete(copier); });
    };
    // With no deletions started, pending() is false at once and the loop is skipped. The deadline
    // is checked only between iterations, so a long handler can carry the wait past it.
    while (pending() && std::chrono::steady_clock::now() < deadline) {
        // The iteration below blocks until some source is ready. This 20 ms timer wakes it on an
        // idle context, so the copiers and the deadline are looked at again.
        GSource* tick = g_timeout_source_new(20);
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, context);
        g_main_context_iteration(context, TRUE);
        // Another source may have ended the iteration before the timer fired; without this the
        // timer would stay attached, one more for each pass.
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    g_main_context_unref(context);
}

} // namespace

bool DesktopProgramRunning() {
    return tessaly::os::NamedEvent::exists("CQVRPropertySheet") || tessaly::os::NamedEvent::exists("Tessaly");
}

void LogOff(IVarnoCasperon* application, std::chrono::milliseconds bound) {
    // Set before the settings are read, so the flag holds even when the log-off has nothing else
    // to do.
    EndingSession() = true;
    if (!IsTrue("EnableMeasures") || !IsTrue("AutoProfileAddDelete"))
        return;
    LogDeletionNotice();
    const std::string file = QVR::DataFilePath();
    if (file.empty() || !application)
        return;
    const auto handled = HandledCopiers(application);
    // Without a handled copier the save is left out as well; with one that has nothing to delete,
    // the wait ends at once and the save still runs.
    if (handled.empty())
        return;
    std::vector<CComPtr<IVarnoXBCopier>> deleting;
    for (const auto& copier : handled) {
        if (!HasProfilesToDelete(copier))
            continue;
        LONG cookie = 0;
        // The cookie is not used afterwards: the wait asks the copiers themselves whether they are
        // done.
        copier->DeleteProfilesFromMFP(CComVariant(), CComBSTR(u""), VARIANT_TRUE, &cookie);
        deleting.push_back(copier);
    }
    WaitForDeletions(deleting, bound);
    application->Save(CComVariant(tessaly::com::toUtf16(file).c_str()), VARIANT_TRUE);
}

} // namespace casperon
