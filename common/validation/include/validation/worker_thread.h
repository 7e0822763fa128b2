// The worker threads of asynchronous validations and discoveries. A worker holds a reference to its object
// for its whole run, so the object's final release may come on a worker: that one is let go to end by
// itself, the others are joined. No worker is ended from outside.
#pragma once

#include <thread>

namespace QVR {

inline void JoinWorker(std::thread& worker) {
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else if (worker.joinable())
        worker.join();
}

} // namespace QVR
