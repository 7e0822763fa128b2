// Every setting of the FTP engine, in one table. A settings source (the application document, the standalone
// runner's settings file) fills a ServerSettings through this table; the engine reads nothing else.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::ftp {

enum class TlsFloor { Tls10, Tls11, Tls12, Tls13 };

struct ServerSettings {
    // Listener.
    std::string listenAddress = "0.0.0.0";
    int port = 4687;
    int maxClients = 10;
    int idleTimeoutSeconds = 180;
    // Ports of passive data connections; 0 and 0: a port the system chooses.
    int passivePortMin = 0;
    int passivePortMax = 0;
    // Service properties.
    bool backwardCompatible = true;
    bool keepOriginal = false;
    // Log-in hardening.
    int loginFailureDelayMs = 1000;
    int maxLoginFailures = 3;
    // Explicit TLS.
    std::string certificateFile;
    std::string privateKeyFile;
    TlsFloor tlsFloor = TlsFloor::Tls12;
    std::string cipherList; // empty: the built-in modern list; otherwise it may only narrow that list
    // FTP log.
    bool logEnabled = false;
    std::string logFolder;
    std::string logFileName = "FTPLogger.txt";
    std::string prevLogFileName = "FTPPrevLogger.txt";
    long long logMaxSize = 600000;
};

enum class SettingType { Text, Integer, Boolean, TlsFloor };

struct SettingEntry {
    const char* key;
    SettingType type;
    const char* meaning;
};

// The table: key, type and meaning of each setting, in the order of ServerSettings.
std::span<const SettingEntry> SettingsTable();

// Sets one setting from its text. Throws std::invalid_argument naming the key for an unknown key or a text
// that does not read as the setting's type.
void ApplySetting(ServerSettings& settings, std::string_view key, std::string_view value);

// The built-in modern cipher list (TLS 1.2 and earlier; TLS 1.3 suites are the library's).
inline constexpr const char* kDefaultCipherList =
    "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:ECDHE+AES:DHE+AES:!aNULL:!eNULL:!MD5:!DSS";

} // namespace tessaly::ftp
