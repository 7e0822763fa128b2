// A network namespace of a test's own, removed again by the destructor.
#pragma once

#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::net::testing {

class NetworkNamespace {
public:
    // Throws std::runtime_error when namespaces cannot be made here (tests skip then).
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    const std::string& name() const { return name_; }
    // Runs "ip -n <name> <args...>"; throws when it fails.
    void ip(const std::vector<std::string>& args) const;
    // Runs a command inside the namespace ("ip netns exec").
    void exec(const std::vector<std::string>& argv) const;

    // Runs f on a thread that has entered the namespace; sockets it opens belong to the namespace.
    template <class F>
    auto inside(F f) const {
        decltype(f()) result{};
        std::exception_ptr failure;
        std::thread thread([&] {
            try {
                enter();
                result = f();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        thread.join();
        if (failure)
            std::rethrow_exception(failure);
        return result;
    }

private:
    void enter() const;
    std::string name_;
};

} // namespace tessaly::net::testing
