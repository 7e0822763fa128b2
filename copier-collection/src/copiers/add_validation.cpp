/*
 * Carries the result of one validation from the thread that reports it to the collection that
 * asked. Attach must come first, on the collection's own thread, because it takes the main context
 * from the calling thread. OnValidated then packs a copy of the record with the collection's
 * reference into an Answer, which GLib runs once and deletes.
 */
#include "copiers/add_validation.h"

#include <memory>

#include "com/handoff.h"
#include "com/runtime.h"
#include "copiers/copiers.h"
#include "validation/validation_record.h"

namespace quellin {

namespace {

// An answer on its way to the collection's apartment; the collection stays held until it has gone.
struct Answer {
    CComPtr<IUnknown> held;
    CVarnoXBCopiers* collection = nullptr;
    LONG cookie = 0;
    NewCopier copier;
    QVR::OwnedValidationRecord record;
    bool copied = false;

    // A null record tells the collection that validation gave none or that its copy failed.
    void Complete() { collection->CompleteAdd(cookie, copier, copied ? &record.record : nullptr); }
};

gboolean RunAnswer(gpointer data) {
    tessaly::com::takeOver(data);
    static_cast<Answer*>(data)->Complete();
    return G_SOURCE_REMOVE;
}

void DropAnswer(gpointer data) {
    tessaly::com::takeOver(data);
    delete static_cast<Answer*>(data);
}

} // namespace

CAddValidation::~CAddValidation() {
    if (context_)
        g_main_context_unref(context_);
}

void CAddValidation::Attach(CVarnoXBCopiers* collection, LONG cookie, const NewCopier& copier) {
    held_ = collection->Self();
    collection_ = collection;
    if (GMainContext* context = tessaly::com::apartmentContextOfThread())
        context_ = g_main_context_ref(context);
    cookie_ = cookie;
    copier_ = copier;
}

HRESULT CAddValidation::OnValidated(const char*, ValidationRecord* record, LONG) {
    if (!collection_)
        return E_UNEXPECTED;
    auto answer = std::make_unique<Answer>();
    answer->held = std::move(held_);
    answer->collection = collection_;
    answer->cookie = cookie_;
    answer->copier = copier_;
    answer->copied = record && QVR::CopyValidationRecord(*record, answer->record.record);
    // One answer per Attach: the reference has moved into the answer, so a second call finds no
    // collection and gets E_UNEXPECTED.
    collection_ = nullptr;
    if (!context_) {
        answer->Complete();
        return S_OK;
    }
    tessaly::com::handOff(answer.get());
    // release() gives the answer to GLib; DropAnswer deletes it after RunAnswer, or without it if
    // the source is destroyed first.
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &RunAnswer, answer.release(), &DropAnswer);
    return S_OK;
}

} // namespace quellin
