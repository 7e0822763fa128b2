/*
 * Runs the worker thread through which a session's transfers pass. Other threads queue commands
 * under the mutex and wake the multi handle; the worker takes the whole queue, runs it, drives
 * libcurl, reports finished transfers to their requests and then lets each tracked request deliver
 * its notifications. The multi handle's transfers and the set of requests belong to the worker, so
 * they need no lock. Dropping the last handle sets the stop flag, and the loop ends once the queue
 * has run dry.
 */
#include "session_core.h"

#include <stdexcept>

#include "request_core.h"

namespace tessaly::net::http::detail {

namespace {

// libcurl's global state, set up once before the first session.
void initialiseCurl() {
    // Initialisation of a local static is thread-safe and happens once, so a failure is remembered
    // and every later session throws too.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready)
        throw std::runtime_error("libcurl could not be initialised");
}

} // namespace

std::shared_ptr<SessionCore> SessionCore::create(Mode mode) {
    initialiseCurl();
    std::shared_ptr<SessionCore> core(new SessionCore(mode));
    // The lambda's copy of the pointer keeps the core alive until run returns, even when every
    // outside owner has let go.
    core->worker_ = std::thread([core] { core->run(); });
    core->workerId_ = core->worker_.get_id();
    return core;
}

SessionCore::SessionCore(Mode mode) : mode_(mode), multi_(curl_multi_init()) {
    if (multi_ == nullptr)
        throw std::runtime_error("no curl multi handle");
}

SessionCore::~SessionCore() {
    curl_multi_cleanup(multi_);
}

void SessionCore::retain() {
    std::lock_guard lock(mutex_);
    ++handles_;
}

// The caller that brings the count to zero stops the worker, and unless it is the worker itself it
// waits here until the loop has finished.
void SessionCore::release() {
    {
        std::lock_guard lock(mutex_);
        if (--handles_ > 0)
            return;
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    // A thread cannot join itself, which would happen when the last handle is closed from inside a
    // notification.
    if (onWorker())
        worker_.detach(); // the loop ends after the current notification; it holds its own reference
    else
        worker_.join();
}

void SessionCore::post(Command command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    // Ends a curl_multi_poll in progress. A wake-up that arrives between two polls is kept and
    // makes the next one return at once, so a command does not wait out the poll.
    curl_multi_wakeup(multi_);
}

void SessionCore::setCallback(StatusCallback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

StatusCallback SessionCore::callback() const {
    std::lock_guard lock(mutex_);
    return callback_;
}

void SessionCore::setContext(std::uintptr_t context) {
    std::lock_guard lock(mutex_);
    context_ = context;
}

std::uintptr_t SessionCore::context() const {
    std::lock_guard lock(mutex_);
    return context_;
}

void SessionCore::setTimeouts(const Timeouts& timeouts) {
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
}

Timeouts SessionCore::timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

void SessionCore::track(std::shared_ptr<RequestCore> request) {
    requests_.insert(std::move(request));
}

void SessionCore::untrack(const std::shared_ptr<RequestCore>& request) {
    requests_.erase(request);
}

void SessionCore::run() {
    for (;;) {
        std::vector<Command> commands;
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            // Swapping empties the queue in one step and lets the commands run unlocked, so they
            // can call post themselves.
            commands.swap(commands_);
            stopping = stopping_;
        }
        for (auto& command : commands)
            command(*this);
        if (stopping) {
            // Tests whether this round had any commands. If it had, one more round follows,
            // because those commands may have posted others: with two queued at the stop, the
            // first round runs both and the next finds none and breaks.
            if (commands.empty())
                break;
            continue;
        }

        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            RequestCore* request = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
            // Copied before transferDone, because the message becomes invalid once its easy handle
            // is removed from the multi handle or cleaned up.
            const CURLcode result = message->data.result;
            if (request != nullptr)
                request->transferDone(*this, result);
        }
        // A copy, so requests can be tracked or untracked while notifications run without
        // upsetting the iteration, and each stays alive until its turn is over.
        const std::vector<std::shared_ptr<RequestCore>> live(requests_.begin(), requests_.end());
        for (const auto& request : live)
            request->deliverNotifications();

        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Iterates over a copy for the same reason: detach receives the core and may change the set.
    for (const auto& request : std::vector<std::shared_ptr<RequestCore>>(requests_.begin(), requests_.end()))
        request->detach(*this);
    requests_.clear();
}

} // namespace tessaly::net::http::detail
