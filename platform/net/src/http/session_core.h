// The worker of a session: one thread that drives every transfer of the session's requests through one
// curl multi handle (and so one pool of keep-alive connections) and delivers their notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "net/http_types.h"

namespace tessaly::net::http::detail {

class RequestCore;

class SessionCore : public std::enable_shared_from_this<SessionCore> {
public:
    using Command = std::function<void(SessionCore&)>;

    static std::shared_ptr<SessionCore> create(Mode mode);
    ~SessionCore();

    Mode mode() const { return mode_; }
    bool onWorker() const { return std::this_thread::get_id() == workerId_; }

    // Counts the open public handles (session, connections, requests); the last close ends the worker.
    void retain();
    void release();

    // Runs the command on the worker thread, in order of posting.
    void post(Command command);

    void setCallback(StatusCallback callback);
    StatusCallback callback() const;
    void setContext(std::uintptr_t context);
    std::uintptr_t context() const;
    void setTimeouts(const Timeouts& timeouts);
    Timeouts timeouts() const;

    // Worker thread only.
    CURLM* multi() const { return multi_; }
    void track(std::shared_ptr<RequestCore> request);
    void untrack(const std::shared_ptr<RequestCore>& request);

private:
    explicit SessionCore(Mode mode);
    void run();

    const Mode mode_;
    CURLM* multi_;
    std::thread worker_;
    std::thread::id workerId_;

    mutable std::mutex mutex_;
    std::vector<Command> commands_;
    bool stopping_ = false;
    int handles_ = 0;
    StatusCallback callback_;
    std::uintptr_t context_ = 0;
    Timeouts timeouts_;

    std::set<std::shared_ptr<RequestCore>> requests_; // worker thread only
};

} // namespace tessaly::net::http::detail
