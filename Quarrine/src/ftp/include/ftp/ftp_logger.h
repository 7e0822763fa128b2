// The FTP log: one plain-text diagnostic log shared by every thread, with a current and a previous file.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "ftp/event_log.h"
#include "ftp/settings.h"

namespace tessaly::ftp {

// One value of a Log call: signed, unsigned, floating or text (null stays null).
using LogArg = std::variant<long long, unsigned long long, double, const char*>;

class CFTPLogger {
public:
    explicit CFTPLogger(IEventLog* eventLog = nullptr);
    ~CFTPLogger();
    CFTPLogger(const CFTPLogger&) = delete;
    CFTPLogger& operator=(const CFTPLogger&) = delete;

    // Opens the log as the settings say; false when logging stays off.
    bool Open(const std::string& defaultFolder, const ServerSettings& settings);

    // printf-like subset: %d %u %x %ld %lu %lx %s %f; anything else after % is written as it stands.
    template <typename... A>
    void Log(const char* format, const A&... args) {
        const LogArg values[sizeof...(A) + 1] = {ToArg(args)..., LogArg{nullptr}};
        LogV(format, std::span<const LogArg>(values, sizeof...(A)));
    }
    void LogV(const char* format, std::span<const LogArg> args);

    // Rolls the current file over when it has grown past the maximum size.
    void CheckSize();

    bool IsOpen() const;
    std::string CurrentPath() const;
    std::string PreviousPath() const;

    // Escapes control characters and bytes that are no well-formed UTF-8 ("\\xNN"), so that outside text can
    // neither forge nor break log lines and the log stays valid UTF-8.
    static std::string Escape(std::string_view text);

private:
    template <typename T>
    static LogArg ToArg(const T& v) {
        if constexpr (std::is_same_v<T, std::string>)
            return v.c_str();
        else if constexpr (std::is_convertible_v<T, const char*>)
            return static_cast<const char*>(v);
        else if constexpr (std::is_floating_point_v<T>)
            return static_cast<double>(v);
        else if constexpr (std::is_signed_v<T>)
            return static_cast<long long>(v);
        else
            return static_cast<unsigned long long>(v);
    }
    bool OpenFile(const std::string& path);
    void RollOver();
    void CloseFile();

    mutable std::recursive_mutex lock_;
    IEventLog* eventLog_;
    int fd_ = -1;
    std::string folder_;
    std::string fileName_;
    std::string prevFileName_;
    long long maxSize_ = 600000;
    std::string openPath_;
};

} // namespace tessaly::ftp
