// A file manager on the test's private session bus: org.freedesktop.FileManager1 on a connection and
// thread of its own, keeping the URIs its ShowItems calls named.
#pragma once

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainLoop GMainLoop;

namespace tessaly::testing {

class FileManager {
public:
    // Returns once the service owns its name.
    FileManager();
    ~FileManager();
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    std::vector<std::string> shown();

private:
    void serve(std::promise<void>& ready);

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

} // namespace tessaly::testing
