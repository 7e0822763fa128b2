/*
 * Passes discovery callbacks, which may come on other threads, to the collection in its own main
 * context. Attach stores the collection, its cookie and the context of the calling thread; each
 * callback then copies its arguments into a closure and gives it to Post. Post takes a reference
 * of its own for each closure, so work already queued when Detach is called still runs on a live
 * collection. The mutex guards the stored fields and is not held while work runs.
 */
#include "copiers/auto_detection.h"

#include <memory>
#include <string>
#include <utility>

#include "com/combstr.h"
#include "com/handoff.h"
#include "com/runtime.h"
#include "copiers/copiers.h"
#include "validation/validation_record.h"

namespace quellin {

namespace {

// A callback on its way to the collection's apartment; the collection stays held until it has run.
struct Posted {
    CComPtr<IUnknown> held;
    CVarnoXBCopiers* collection = nullptr;
    LONG cookie = 0;
    std::function<void(CVarnoXBCopiers&, LONG)> work;

    void Run() { work(*collection, cookie); }
};

gboolean RunPosted(gpointer data) {
    tessaly::com::takeOver(data);
    static_cast<Posted*>(data)->Run();
    return G_SOURCE_REMOVE;
}

void DropPosted(gpointer data) {
    tessaly::com::takeOver(data);
    delete static_cast<Posted*>(data);
}

} // namespace

CAutoDetection::~CAutoDetection() {
    if (context_)
        g_main_context_unref(context_);
}

void CAutoDetection::Attach(CVarnoXBCopiers* collection, LONG cookie) {
    const std::lock_guard lock(lock_);
    held_ = collection->Self();
    collection_ = collection;
    if (GMainContext* context = tessaly::com::apartmentContextOfThread())
        context_ = g_main_context_ref(context);
    cookie_ = cookie;
}

void CAutoDetection::Detach() {
    // Declared before the lock, so it is destroyed after the mutex is unlocked. If this is the
    // last reference, the collection's destruction does not run under the lock.
    CComPtr<IUnknown> released;
    const std::lock_guard lock(lock_);
    released = std::move(held_);
    collection_ = nullptr;
}

void CAutoDetection::Post(std::function<void(CVarnoXBCopiers&, LONG)> work) {
    auto posted = std::make_unique<Posted>();
    GMainContext* context = nullptr;
    {
        const std::lock_guard lock(lock_);
        if (!collection_)
            return;
        // Copied, not moved as for a single answer: further callbacks of the same detection need
        // the reference too.
        posted->held = held_;
        posted->collection = collection_;
        posted->cookie = cookie_;
        context = context_;
    }
    posted->work = std::move(work);
    // Without a main context the work runs at once on the calling thread. The lock has been left
    // by now, so the work may call Detach without deadlocking on the non-recursive mutex.
    if (!context) {
        posted->Run();
        return;
    }
    tessaly::com::handOff(posted.get());
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, &RunPosted, posted.release(), &DropPosted);
}

// Entries without an address, a valid flag or a record are skipped. If a copy fails, the copiers
// posted before it stay posted.
HRESULT CAutoDetection::OnCopiersFound(LONG count, const char** addresses, DiscoveryResult* results, LONG) {
    for (LONG i = 0; i < count && addresses && results; ++i) {
        if (!addresses[i] || !results[i].valid || !results[i].record)
            continue;
        // std::function needs a callable that can be copied; the shared pointer lets those copies
        // share one record, which lives until the last of them is gone.
        auto record = std::make_shared<QVR::OwnedValidationRecord>();
        if (!QVR::CopyValidationRecord(*results[i].record, record->record))
            return E_OUTOFMEMORY;
        Post([address = std::string(addresses[i]), record](CVarnoXBCopiers& collection, LONG cookie) {
            collection.DetectionFound(cookie, address, record->record);
        });
    }
    return S_OK;
}

HRESULT CAutoDetection::OnProgress(BSTR address, LONG index, LONG total, LONG) {
    // The address is copied because the closure may run after this call has returned.
    Post([address = CComBSTR(tessaly::com::view(address)), index, total](CVarnoXBCopiers& collection,
                                                                         LONG cookie) {
        collection.DetectionProgress(cookie, address, index, total);
    });
    return S_OK;
}

HRESULT CAutoDetection::OnDiscoveryComplete(LONG) {
    Post([](CVarnoXBCopiers& collection, LONG cookie) { collection.DetectionComplete(cookie); });
    return S_OK;
}

} // namespace quellin
