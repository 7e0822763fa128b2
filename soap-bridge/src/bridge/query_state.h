// The bridge's process-wide state: the query lock, the thread that holds it, and the answer kept by the last
// request of the query.
#pragma once

#include <mutex>
#include <optional>
#include <thread>

#include "os/named_mutex.h"
#include "xml/document.h"

namespace QVR::soap {

class QueryState {
public:
    static QueryState& instance();

    // Waits for the machine-wide lock at most 10 s; true when the calling thread now holds it.
    bool take();
    // Drops the answer and releases the lock, when the calling thread holds it.
    void give();
    bool heldByThisThread() const;

    // The answer of the last request; none after a failed one. Only for the holding thread.
    const std::optional<tessaly::xml::Document>& response() const { return response_; }
    void keep(std::optional<tessaly::xml::Document> response) { response_ = std::move(response); }

private:
    QueryState();

    tessaly::os::NamedMutex lock_;
    mutable std::mutex guard_;
    std::optional<std::thread::id> holder_;
    std::optional<tessaly::xml::Document> response_;
};

} // namespace QVR::soap
