// What the HTTP client's session, connection and request objects share: modes, time-outs, policies and
// the notifications of asynchronous use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tessaly::net::http {

// Synchronous: each call blocks until its work is done. Asynchronous: calls return at once and their
// results arrive as notifications on the session's worker thread.
enum class Mode { Synchronous, Asynchronous };

// 0 means no limit. Connect covers resolving, TCP and the TLS handshake; receive is the longest silence
// the server may keep once the request is under way (measured in whole seconds, at least one).
struct Timeouts {
    std::chrono::milliseconds connect{60000};
    std::chrono::milliseconds receive{30000};
};

// Follow: 3xx replies with a Location are followed (at most 10), announced by a Redirect notification
// first; a redirect from https to http fails with RedirectFailed. Never: a 3xx reply is the reply.
enum class RedirectPolicy { Follow, Never };

enum AuthScheme : unsigned { AuthBasic = 1u, AuthDigest = 2u };

enum class Event {
    HandleCreated,
    SendRequestComplete,
    HeadersAvailable,
    DataAvailable, // bytes = amount readable now, 0 at the end of the body
    ReadComplete,  // data = the bytes read, empty at the end of the body
    Redirect,      // url = where the request goes next
    RequestError,  // error = one of the numbers of http_errors.h
};

struct Notification {
    Event event;
    std::uintptr_t context = 0;
    std::uint32_t error = 0;
    std::size_t bytes = 0;
    std::string data;
    std::string url;
};

// Called on the session's worker thread (HandleCreated: on the thread that created the handle), one
// notification at a time. It may call any operation of the request, close it, or close the session.
using StatusCallback = std::function<void(const Notification&)>;

} // namespace tessaly::net::http
