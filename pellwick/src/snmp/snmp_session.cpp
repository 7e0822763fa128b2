// Replies are announced by the library's receive thread; the session's thread waits for the one it asked
// for and serves nothing else meanwhile.
#include "snmp/snmp_session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <arpa/inet.h>

#include "com/hresult.h"
#include "framework/casperon_config.h"
#include "net/snmp.h"
#include "snmp/mib_objects.h"
#include "snmp/read_community.h"
#include "snmp/value_text.h"

namespace pellwick {
namespace {

constexpr std::string_view kSessionMutex = "93CACCAA-AEB3-4ba9-B7AF-F036EE730D2D";
// A configured 999 is refused with kInvalidTimeOut before the library opens anything; 1000 is
// accepted.
constexpr LONG kShortestTimeOut = 1000;
constexpr int kInvalidTimeOut = static_cast<int>(0x8215020A);

} // namespace

// The request ids whose replies have arrived, and whether the session was stopped.
class CSnmpSession::Replies {
public:
    // Called on the library's thread. The id is queued and not just signalled, so a reply that
    // comes between the sending of its request and the call of wait is still found there.
    void arrived(std::uint32_t requestId) {
        std::lock_guard lock(mutex_);
        arrived_.push_back(requestId);
        changed_.notify_all();
    }
    // The flag is never cleared: after this, a session can be closed but its waits no longer
    // block.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    enum class Outcome { Reply, TimedOut, Ended };
    // Announcements of other requests are dropped.
    Outcome wait(std::uint32_t requestId, std::chrono::milliseconds timeout) {
        // The deadline is fixed once, so wake-ups for other request ids do not lengthen the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(mutex_);
        for (;;) {
            // The queue is emptied before stopped_ is looked at, so a reply that has already
            // arrived wins over a stop.
            while (!arrived_.empty()) {
                const std::uint32_t id = arrived_.front();
                arrived_.pop_front();
                if (id == requestId)
                    return Outcome::Reply;
            }
            if (stopped_)
                return Outcome::Ended;
            // An id or a stop that comes in just as the time runs out leads to one more round
            // instead of TimedOut. If that id belongs to another request, the next wait_until ends
            // at once, as the deadline has passed.
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && arrived_.empty() &&
                !stopped_)
                return Outcome::TimedOut;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint32_t> arrived_;
    bool stopped_ = false;
};

CSnmpSession::CSnmpSession() : replies_(std::make_shared<Replies>()) {}

CSnmpSession::~CSnmpSession() {
    Close();
}

// Takes the mutex first, then the library, then the session. When Open fails, its code is returned
// with the mutex still held and the library still started; Close or the destructor gives them
// back, and until then other sessions keep waiting.
int CSnmpSession::Startup(const std::string& address) {
    try {
        mutex_.emplace(kSessionMutex);
        mutex_->wait(); // abandoned by an owner that ended counts as taken
        held_ = true;
    } catch (const tessaly::os::OsError& e) {
        mutex_.reset();
        return static_cast<int>(e.hresult());
    }
    if (SnmpInitialize() == 0) {
        Close();
        return kSnmpGenErr;
    }
    started_ = true;
    return Open(address);
}

int CSnmpSession::Open(const std::string& address) {
    const LONG timeout = QVR::ReadCasperonTimeOut(QVR::CasperonTimeOut::ValQuery);
    if (timeout < kShortestTimeOut)
        return kInvalidTimeOut;
    timeout_ = static_cast<DWORD>(timeout);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(161);
    agent.sin_addr.s_addr = inet_addr(address.c_str());
    const std::string community = ReadCommunity();
    // The callback holds only a weak reference: an announcement that comes after the session
    // object is gone finds nothing to lock and is dropped.
    std::weak_ptr<Replies> replies = replies_;
    const auto notify = [replies](std::uint16_t, std::uint32_t requestId) {
        if (const auto alive = replies.lock())
            alive->arrived(requestId);
    };
    if (SnmpOpenSession(&session_, agent, community.c_str(), nullptr, notify, timeout_) == 0) {
        session_ = 0;
        return SnmpGetLastError();
    }
    return kSnmpNoError;
}

// Undoes Startup in reverse. The mutex goes last, so the next session cannot start while this one
// still uses the library. Each step is guarded by its own flag, which makes a second call, or one
// after a partial Startup, harmless.
void CSnmpSession::Close() {
    if (session_ != 0) {
        SnmpCloseSession(session_);
        session_ = 0;
    }
    if (started_) {
        SnmpCleanup();
        started_ = false;
    }
    if (held_) {
        mutex_->release();
        held_ = false;
    }
    mutex_.reset();
}

int CSnmpSession::Get(std::span<const std::uint32_t> oid, std::string& text) {
    text.clear();
    return Request(oid, text);
}

int CSnmpSession::Request(std::span<const std::uint32_t> oid, std::string& text) {
    const SnmpOIDPtr name(SnmpMakeOID(oid.data(), static_cast<unsigned>(oid.size())));
    if (!name)
        return kSnmpNoReply;
    SnmpVarBindListPtr null(SnmpMakeVarBindWithNull(name.get(), 0));
    if (!null)
        return kSnmpNoReply;
    // The request's list takes its type and value from the null binding, so that first list must
    // live until this call is done and is freed only afterwards.
    const SnmpVarBindListPtr list(SnmpMakeVarBindWithValue(name.get(), 0, null->bindings.front().value.type,
                                                           null->bindings.front().value));
    null.reset();
    if (!list)
        return kSnmpNoReply;
    std::uint32_t requestId = 0;
    if (SnmpSendRequest(session_, SNMP_PDU_GET, list.get(), &requestId, 0) == 0)
        return SnmpGetLastError();
    switch (replies_->wait(requestId, std::chrono::milliseconds(timeout_))) {
    case Replies::Outcome::TimedOut:
        return kSnmpTimedOut;
    case Replies::Outcome::Ended:
        return kSnmpNoReply;
    case Replies::Outcome::Reply:
        break;
    }
    return ReceiveResponse(requestId, text);
}

// Takes replies from the library until the one with the asked id comes up. Say request 7 timed out
// and 8 is awaited: a late reply 7 is taken first, freed by its smart pointer, and the loop goes
// on to 8.
int CSnmpSession::ReceiveResponse(std::uint32_t requestId, std::string& text) {
    for (;;) {
        SnmpVarBindList* taken = nullptr;
        int errorStatus = 0, errorIndex = 0;
        std::uint32_t id = 0;
        if (SnmpGetResponse(session_, &taken, &errorStatus, &errorIndex, &id) == 0)
            return SnmpGetLastError();
        SnmpVarBindListPtr reply(taken);
        if (id != requestId)
            continue; // the reply of a request that timed out is never taken
        if (errorStatus != 0)
            return errorStatus;
        if (reply->bindings.empty())
            return kSnmpNoReply;
        SnmpVarBind& binding = reply->bindings.front();
        // Only octet strings become text; an integer, for example, ends as kSnmpNoReply.
        if (binding.value.type != SNMP_TYPE_OCTET_STRING)
            return kSnmpNoReply;
        const SnmpOID mac{{kIfPhysAddress.begin(), kIfPhysAddress.end()}};
        text = FormatValue(*reply, SnmpCmpOID(&binding.oid, &mac) == 0);
        return kSnmpNoError;
    }
}

// The entry number is the last part of the OID: a column of n numbers is asked as n + 1 numbers
// ending in 1, 2 and so on. The first error ends the search, including the agent's own error for a
// missing entry. With highest 0 nothing is sent and the result is 0, not found.
int CSnmpSession::FindInTable(std::span<const std::uint32_t> column, unsigned highest,
                              std::string_view wanted, bool& found, int* index) {
    found = false;
    if (index)
        *index = -1;
    std::vector<std::uint32_t> oid(column.begin(), column.end());
    oid.push_back(0);
    for (unsigned i = 1; i <= highest && !found && !replies_->stopped(); ++i) {
        oid.back() = i;
        std::string text;
        const int result = Request(oid, text);
        if (result == kSnmpNoReply && replies_->stopped())
            continue; // the wait was ended: the loop ends
        if (result != kSnmpNoError)
            return result;
        if (text == wanted) {
            found = true;
            if (index)
                *index = static_cast<int>(i);
        }
    }
    return kSnmpNoError;
}

void CSnmpSession::Stop() {
    replies_->stop();
}

} // namespace pellwick
