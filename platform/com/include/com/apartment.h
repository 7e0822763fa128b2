// Apartments as calls between them see them: the single-threaded apartment of a thread (its GLib main
// context is its message queue) and the one multi-threaded apartment of the process; and the causality each
// call carries, by which the callee tells a call back into a waiting chain (nested) from a top-level one.
// The runtime and the remoting layer run every call between apartments and processes through these.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "com/hresult.h"
#include "com/types.h"

struct INTERFACEINFO;

namespace tessaly::com {

// Tells the called apartment's message filter what a call is (the object, the interface, the method's
// slot), on that apartment's thread, since only it may touch the object; false when the object is gone.
using CallInfo = std::function<bool(INTERFACEINFO& info)>;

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
    // meanwhile. Work for an apartment that has ended answers RPC_E_DISCONNECTED. When info describes the
    // call, this apartment's message filter sees it first; a call it turns away is retried as the caller's
    // filter says (without one, it fails with RPC_E_CALL_REJECTED).
    HRESULT call(const std::function<HRESULT()>& work, const CallInfo* info = nullptr);
    // Runs work in this apartment without waiting (a release of one of its objects). Once the apartment has
    // ended nothing serves it any more, and work runs on the calling thread.
    void post(std::function<void()> work);
    // Queues work for this single-threaded apartment's thread, never running it on the calling one; false
    // once the apartment has ended.
    bool queue(std::function<void()> work);
    // Refuses further calls and serves those already queued; called by the apartment's own thread.
    void end();

private:
    struct Source;
    // Queues source unless the apartment has ended.
    bool enqueue(Source* source);
    HRESULT callOnce(const std::function<HRESULT()>& work, const CallInfo* info, std::uint64_t causality,
                     bool& turnedAway);

    std::mutex guard_;
    bool ended_ = false;
    Kind kind_;
    GMainContext* context_;
};

// The apartment of the calling thread; null outside any.
std::shared_ptr<Apartment> currentApartment();
// The apartment whose rules the calling thread follows: its own, or the multi-threaded apartment for a
// thread outside any.
std::shared_ptr<Apartment> apartmentOfCaller();

// Called on the thread of a single-threaded apartment as it ends, after its queued calls have run; the
// answer identifies the listener for its removal.
int onApartmentEnd(std::function<void(Apartment*)> listener);
void removeApartmentEndListener(int id);

// The causality an outgoing call of this thread carries: that of the incoming call it serves, or a new one.
std::uint64_t outgoingCausality();
// The call type the message filter is told for an incoming call of causality: nested when this thread
// waits for the answer of a call of the same causality.
DWORD incomingCallType(std::uint64_t causality);

// While this thread waits for the answer of an outgoing call.
class AwaitingAnswer {
public:
    explicit AwaitingAnswer(std::uint64_t causality);
    ~AwaitingAnswer();
    AwaitingAnswer(const AwaitingAnswer&) = delete;
    AwaitingAnswer& operator=(const AwaitingAnswer&) = delete;
};

// While this thread serves an incoming call.
class ServingCall {
public:
    explicit ServingCall(std::uint64_t causality);
    ~ServingCall();
    ServingCall(const ServingCall&) = delete;
    ServingCall& operator=(const ServingCall&) = delete;

private:
    std::uint64_t outer_;
};

} // namespace tessaly::com
