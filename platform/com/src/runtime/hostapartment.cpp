/*
 * Runs a background thread that owns a single-threaded apartment and serves it with a GLib main
 * loop. The first call of hostApartment builds the static Host, whose constructor waits until the
 * thread has published its apartment. The destructor stops the loop and joins the thread.
 */
#include "hostapartment.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "com/runtime.h"

namespace tessaly::com::detail {
namespace {

class Host {
public:
    Host() {
        // The wait below releases this lock, which lets the thread set apartment_ and loop_
        // together.
        std::unique_lock lock(m_);
        thread_ = std::thread([this] { run(); });
        ready_.wait(lock, [this] { return apartment_ != nullptr; });
    }
    ~Host() {
        g_main_loop_quit(loop_);
        g_main_context_wakeup(apartment_->context());
        // Joined before the unref, since the thread uses the loop until it returns.
        thread_.join();
        g_main_loop_unref(loop_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    std::shared_ptr<Apartment> apartment() const { return apartment_; }

private:
    void run() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            std::lock_guard lock(m_);
            apartment_ = currentApartment();
            loop_ = g_main_loop_new(apartment_->context(), FALSE);
        }
        ready_.notify_all();
        g_main_loop_run(loop_);
        CoUninitialize();
    }

    std::mutex m_;
    std::condition_variable ready_;
    std::shared_ptr<Apartment> apartment_;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

} // namespace

std::shared_ptr<Apartment> hostApartment() {
    static Host host;
    return host.apartment();
}

} // namespace tessaly::com::detail
