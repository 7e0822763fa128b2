// CFlowOutput: where the file of a flow object's latest execution is, shared by the flow object and the
// workers of its executions. GetOutputFilePath answers for that execution once its worker has passed its
// output step (or ended without reaching it), waiting a bounded time for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace draventh {

class CFlowOutput {
public:
    // How long GetOutputFilePath waits for the latest execution's worker.
    static constexpr std::chrono::seconds kWaitBound{30};

    // Before the first execution: the path given (the FTP root folder).
    explicit CFlowOutput(std::string path) : path_(std::move(path)) {}

    // A new latest execution of the file; its number.
    std::uint64_t Begin(const std::string& file);
    // Where the file of that execution is now; nothing for an execution that is no longer the latest.
    void Set(std::uint64_t execution, const std::string& path);
    // That execution's worker has passed its output step, or ended.
    void Pass(std::uint64_t execution);
    // The path of the latest execution once its worker has passed, or what is known when the bound passes
    // first (then passed is false).
    std::string Latest(std::chrono::milliseconds bound, bool& passed) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t latest_ = 0;
    bool passed_ = true;
    std::string path_;
};

} // namespace draventh
