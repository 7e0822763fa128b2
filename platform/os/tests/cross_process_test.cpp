// Named objects, saves and share locks between real processes: a helper holds or does something, reports it
// through a named pipe, and is killed with SIGKILL where the test needs a holder that dies.

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/event.h"
#include "os/folders.h"
#include "os/named_event.h"
#include "os/named_mutex.h"
#include "os/share_lock.h"
#include "os/unique_fd.h"
#include "testsupport/process.h"

namespace fs = std::filesystem;
using namespace tessaly::os;
using tessaly::testing::runProcess;
using tessaly::testing::Subprocess;
using namespace std::chrono_literals;

namespace {

class CrossProcess : public ::testing::Test {
protected:
    CrossProcess() : fifo_(temp_.path() / "report") {
        EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        // Opened for reading and writing: the open does not wait for a writer, and EOF never comes.
        reader_.reset(::open(fifo_.c_str(), O_RDWR | O_CLOEXEC));
    }

    // os-test-helper <command> <fifo> <arguments...>
    std::vector<std::string> helper(std::vector<std::string> args) const {
        args.insert(args.begin() + 1, fifo_.string());
        args.insert(args.begin(), OS_TEST_HELPER);
        return args;
    }

    // The next line a helper reported; empty when none came within a minute.
    std::string report() {
        std::string line;
        char c = 0;
        while (true) {
            pollfd pfd{reader_.get(), POLLIN, 0};
            if (::poll(&pfd, 1, 60000) != 1 || ::read(reader_.get(), &c, 1) != 1 || c == '\n')
                return line;
            line += c;
        }
    }

    static void kill(Subprocess& child) {
        child.signal(SIGKILL);
        child.finish(60s);
    }

    PrivateTempFolder temp_;
    fs::path fifo_;
    UniqueFd reader_;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(CrossProcess, MutexOfAKilledHolderIsAbandonedThenAcquired) {
    NamedMutex mutex("VarnoXBMutexXML");
    Subprocess holder(helper({"hold-mutex", "VarnoXBMutexXML"}));
    ASSERT_EQ(report(), "held");
    EXPECT_EQ(mutex.wait(0ms), WaitResult::TimedOut);
    kill(holder);
    EXPECT_EQ(mutex.wait(), WaitResult::Abandoned);
    mutex.release();
    EXPECT_EQ(mutex.wait(0ms), WaitResult::Signaled);
    mutex.release();
}

TEST_F(CrossProcess, EventHeldByAChildIsSeenByAThirdProcessAndGoesWithTheChild) {
    Subprocess holder(helper({"hold-event", "Tessaly"}));
    ASSERT_EQ(report(), "created");
    const auto seen = runProcess(helper({"event-exists", "Tessaly"}));
    EXPECT_EQ(seen.exitCode, 0);
    EXPECT_EQ(report(), "yes");
    kill(holder);
    runProcess(helper({"event-exists", "Tessaly"}));
    EXPECT_EQ(report(), "no");
    EXPECT_FALSE(NamedEvent::exists("Tessaly"));
}

TEST_F(CrossProcess, SecondHolderOfAnEventLearnsThatItExisted) {
    NamedEvent mine("CQVRPropertySheet");
    Subprocess other(helper({"hold-event", "CQVRPropertySheet"}));
    EXPECT_EQ(report(), "joined");
}

TEST_F(CrossProcess, SaveKilledInTheMiddleLeavesTheOldFileByteIdentical) {
    const fs::path data = temp_.path() / "XbTool.dat";
    std::string old;
    for (int i = 0; i < 256; ++i)
        old += static_cast<char>(i);
    std::ofstream(data, std::ios::binary) << old;
    Subprocess saver(helper({"stall-save", data.string(), std::string(100000, 'n')}));
    ASSERT_EQ(report(), "writing");
    kill(saver);
    EXPECT_EQ(readFile(data), old);
}

TEST_F(CrossProcess, ShareModesHoldAcrossProcessesAndEndWithTheHolder) {
    const fs::path data = temp_.path() / "XbTool.dat";
    Subprocess writer(helper({"share", data.string(), "rw", "all"}));
    ASSERT_EQ(report(), "held");
    EXPECT_FALSE(ShareLock::tryAcquire(data, FileAccess::Read, FileShare::DenyWrite));
    kill(writer);
    ShareLock reader(data, FileAccess::Read, FileShare::DenyWrite);
    Subprocess otherReader(helper({"share", data.string(), "r", "write"}));
    EXPECT_EQ(report(), "held");
    Subprocess otherWriter(helper({"share", data.string(), "rw", "all"}));
    EXPECT_EQ(report(), "violation");
}

TEST_F(CrossProcess, SigtermRunsTheCleanUpAndEndsTheProcess) {
    Subprocess program(helper({"session", "yes"}));
    ASSERT_EQ(report(), "alone");
    program.signal(SIGTERM);
    EXPECT_EQ(report(), "ending");
    EXPECT_EQ(program.finish(60s).exitCode, 0);
}

TEST_F(CrossProcess, CleanUpThatHangsIsCutShortAfterTheGracePeriod) {
    Subprocess program(helper({"session", "hang"}));
    ASSERT_EQ(report(), "alone");
    program.signal(SIGTERM);
    EXPECT_EQ(report(), "ending");
    EXPECT_EQ(program.finish(60s).exitCode, 128 + SIGALRM);
}

// org.gnome.SessionManager on a connection and thread of its own: one client, whose answers it records.
class SessionManager {
public:
    SessionManager() {
        Event ready(Event::Reset::Manual);
        thread_ = std::thread([this, &ready] { serve(ready); });
        ready.wait();
    }
    ~SessionManager() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }

    void emit(const char* signal) {
        g_dbus_connection_emit_signal(bus_, nullptr, kClient, "org.gnome.SessionManager.ClientPrivate",
                                      signal, g_variant_new("(u)", 0u), nullptr);
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }
    // The next EndSessionResponse of the client: (is_ok, reason).
    std::pair<bool, std::string> response() {
        EXPECT_EQ(answered_.wait(60s), WaitResult::Signaled);
        std::lock_guard lock(mutex_);
        return answer_;
    }
    bool answered() { return answered_.wait(0s) == WaitResult::Signaled; }
    std::string registeredApp() {
        std::lock_guard lock(mutex_);
        return app_;
    }

private:
    static constexpr const char* kClient = "/org/gnome/SessionManager/Client1";

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<SessionManager*>(data);
        std::lock_guard lock(self->mutex_);
        if (std::string(method) == "RegisterClient") {
            const gchar* app = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(parameters, "(&s&s)", &app, &startup);
            self->app_ = app;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClient));
            return;
        }
        gboolean ok = FALSE;
        const gchar* reason = nullptr;
        g_variant_get(parameters, "(b&s)", &ok, &reason);
        self->answer_ = {ok != FALSE, reason};
        self->answered_.set();
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void serve(Event& ready) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        bus_ = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.gnome.SessionManager'><method name='RegisterClient'>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='o' direction='out'/>"
            "</method></interface><interface name='org.gnome.SessionManager.ClientPrivate'>"
            "<method name='EndSessionResponse'><arg type='b' direction='in'/><arg type='s' direction='in'/>"
            "</method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus_, "/org/gnome/SessionManager", info->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        g_dbus_connection_register_object(bus_, kClient, info->interfaces[1], &vtable, this, nullptr,
                                          nullptr);
        GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.gnome.SessionManager", 4u),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        g_variant_unref(owned);
        ready.set();
        g_main_loop_run(loop_);
        g_dbus_node_info_unref(info);
        g_object_unref(bus_);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::mutex mutex_;
    std::string app_;
    std::pair<bool, std::string> answer_;
    Event answered_;
};

TEST_F(CrossProcess, SessionManagerHearsNotNowThenEndsTheSession) {
    SessionManager manager;
    Subprocess program(helper({"session", "no"}));
    ASSERT_EQ(report(), "registered");
    EXPECT_EQ(manager.registeredApp(), "tessaly-test-helper");
    manager.emit("QueryEndSession");
    EXPECT_EQ(manager.response(), std::make_pair(false, std::string("not now")));
    manager.emit("EndSession");
    EXPECT_EQ(manager.response(), std::make_pair(true, std::string()));
    EXPECT_EQ(report(), "ending");
    EXPECT_EQ(program.finish(60s).exitCode, 0);
}

TEST_F(CrossProcess, SessionManagerHearsYesWhenTheProgramAgrees) {
    SessionManager manager;
    Subprocess program(helper({"session", "yes"}));
    ASSERT_EQ(report(), "registered");
    manager.emit("QueryEndSession");
    EXPECT_EQ(manager.response(), std::make_pair(true, std::string()));
}

TEST_F(CrossProcess, SessionManagerHearsOfTheEndOnlyOnceTheCleanUpIsDone) {
    SessionManager manager;
    Subprocess program(helper({"session", "hang"}));
    ASSERT_EQ(report(), "registered");
    manager.emit("EndSession");
    EXPECT_EQ(report(), "ending");
    EXPECT_EQ(program.finish(60s).exitCode, 128 + SIGALRM);
    EXPECT_FALSE(manager.answered());
}

} // namespace
