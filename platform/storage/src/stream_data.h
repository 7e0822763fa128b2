// The bytes of one stream element, shared by its storage and the stream object open on it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace tessaly::storage {

struct StreamData {
    std::mutex mutex;
    std::string bytes;
    std::atomic<bool> open{false}; // a stream element is open once at a time
};

} // namespace tessaly::storage
