// Apartments: the single-threaded apartment of a thread (its GLib main context is its message queue) and
// the one multi-threaded apartment of the process.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <mutex>

#include "com/hresult.h"

struct IMessageFilter;
struct INTERFACEINFO;

namespace tessaly::com::detail {

class Apartment {
public:
    enum class Kind { SingleThreaded, MultiThreaded };

    Apartment(Kind kind, GMainContext* context);
    ~Apartment();
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

    Kind kind() const { return kind_; }
    bool singleThreaded() const { return kind_ == Kind::SingleThreaded; }
    // The queue of a single-threaded apartment; null for the multi-threaded one.
    GMainContext* context() const { return context_; }
    // Whether the calling thread belongs to this apartment.
    bool current() const;

    // Runs work in this apartment and waits for it. A single-threaded caller keeps serving its own queue
    // meanwhile. Work for an apartment that has ended answers RPC_E_DISCONNECTED. When info names the
    // call, this apartment's message filter sees it first; a call it turns away is retried as the caller's
    // filter says (without one, it fails with RPC_E_CALL_REJECTED).
    HRESULT call(const std::function<HRESULT()>& work, const INTERFACEINFO* info = nullptr);
    // Runs work in this apartment without waiting (a release of one of its objects).
    void post(std::function<void()> work);
    // Refuses further calls and serves those already queued; called by the apartment's own thread.
    void end();

private:
    // Queues a call unless the apartment has ended.
    bool enqueue(GSourceFunc run, gpointer data, GDestroyNotify drop);
    HRESULT callOnce(const std::function<HRESULT()>& work, const INTERFACEINFO* info, bool& turnedAway);

    std::mutex guard_;
    bool ended_ = false;
    Kind kind_;
    GMainContext* context_;
};

// The apartment of the calling thread; null outside any.
std::shared_ptr<Apartment> currentApartment();

// Called on the thread of a single-threaded apartment as it ends, after its queued calls have run; the
// answer identifies the listener for its removal.
int onApartmentEnd(std::function<void(Apartment*)> listener);
void removeApartmentEndListener(int id);

// The message filter of the calling thread's apartment.
IMessageFilter* currentMessageFilter();

} // namespace tessaly::com::detail
