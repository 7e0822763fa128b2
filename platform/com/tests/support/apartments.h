// Threads in apartments, and the global interface table, for the tests of calls between apartments.
#pragma once

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "com/git.h"
#include "com/handoff.h"
#include "com/runtime.h"

namespace tessaly::com::testing {

inline LONG threadId() {
    return static_cast<LONG>(syscall(SYS_gettid));
}

// A thread in a single-threaded apartment that serves its queue until it is destroyed; its apartment ends
// then.
class StaThread {
public:
    StaThread() {
        std::promise<void> started;
        thread_ = std::thread([this, &started] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            context_ = g_main_context_get_thread_default();
            loop_ = g_main_loop_new(context_, FALSE);
            tid_ = threadId();
            started.set_value();
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
            CoUninitialize();
        });
        started.get_future().wait();
    }
    ~StaThread() {
        g_main_loop_quit(loop_);
        g_main_context_wakeup(context_);
        thread_.join();
    }
    StaThread(const StaThread&) = delete;
    StaThread& operator=(const StaThread&) = delete;

    // Runs work on the thread and waits for it.
    template <class Work>
    void run(Work work) {
        start(std::move(work)).wait();
    }
    // Runs work on the thread; the answer is ready when it has run.
    template <class Work>
    std::future<void> start(Work work) {
        struct Job {
            Work work;
            std::promise<void> done;
        };
        auto* job = new Job{std::move(work), {}};
        std::future<void> done = job->done.get_future();
        handOff(job);
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                takeOver(j);
                j->work();
                j->done.set_value();
                delete j;
                return G_SOURCE_REMOVE;
            },
            job);
        return done;
    }
    LONG tid() const { return tid_; }
    GMainContext* context() const { return context_; }

private:
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    LONG tid_ = 0;
};

// Runs work on a new thread of the multi-threaded apartment and waits for it.
template <class Work>
void inMta(Work work) {
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        work();
        CoUninitialize();
    }).join();
}

// The process's global interface table.
inline IGlobalInterfaceTable* globalTable() {
    IGlobalInterfaceTable* table = nullptr;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                     reinterpret_cast<void**>(&table));
    return table;
}

} // namespace tessaly::com::testing
