// A service of the test's own on the private session bus: its own connection, served on a thread of its own,
// so that the program under test (on the same bus, maybe in this process) calls it as it would call a
// desktop's.
#pragma once

#include <functional>
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

namespace tessaly::ui::testing {

class BusPeer {
public:
    // Handles a method call; the handler answers through the invocation.
    using Handler =
        std::function<void(const std::string& method, GVariant* parameters, GDBusMethodInvocation*)>;
    // A property's value (a new reference), or null when there is no such property.
    using Property = std::function<GVariant*(const std::string& name)>;

    // Serves the interface described by `introspection` at `path` and owns `name`; running() tells whether
    // the name was taken.
    BusPeer(const std::string& name, const std::string& path, const std::string& introspection,
            Handler handler, Property property = {});
    ~BusPeer();
    BusPeer(const BusPeer&) = delete;
    BusPeer& operator=(const BusPeer&) = delete;

    bool running() const { return owned_; }
    // Emits a signal of the interface from the peer's object.
    void emitSignal(const std::string& signal, GVariant* parameters);
    // Calls a method of another service through the peer's connection; the reply (a new reference) or null.
    GVariant* call(const std::string& service, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters);

    struct State;

private:
    State* state_;
    std::thread thread_;
    bool owned_ = false;
};

} // namespace tessaly::ui::testing
