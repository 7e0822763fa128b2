// A virtual X display for the tests of programs' windows: Xvfb started on a free display number (it chooses
// one itself with -displayfd), ended when the object goes.
#pragma once

#include <string>

#include <sys/types.h>

namespace tessaly::testing {

class Xvfb {
public:
    // Starts Xvfb with one screen of that size; running() is false, with why(), when Xvfb is not installed or
    // did not start within 30 seconds.
    explicit Xvfb(int width = 1024, int height = 768);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& why() const { return why_; }
    // ":<number>", for DISPLAY.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string why_;
};

} // namespace tessaly::testing
