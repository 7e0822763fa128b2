/*
 * Holds the table of setting names, types and help texts, and turns one key and value pair at a
 * time into a field of ServerSettings. ApplySetting picks the field by key and hands the text to a
 * strict reader for its type; a reader either returns a valid value or throws
 * std::invalid_argument through Bad. The table and the key chain in ApplySetting are separate, so
 * a new setting has to be added to both. Limits that span two settings, such as the order of the
 * passive ports, are not checked here.
 */
#include "ftp/settings.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace tessaly::ftp {
namespace {

// The array size is written out: an entry too many fails to compile, while one too few leaves a
// blank entry at the end. A key listed here without a branch in ApplySetting is rejected there as
// unknown.
constexpr std::array<SettingEntry, 19> kTable{{
    {"listen_address", SettingType::Text, "local IPv4 address the listener binds"},
    {"port", SettingType::Integer, "listening port (0: chosen by the system)"},
    {"max_clients", SettingType::Integer, "simultaneous clients; one more is refused"},
    {"idle_timeout", SettingType::Integer, "seconds without traffic before a session ends"},
    {"pasv_min_port", SettingType::Integer, "lowest port of passive data connections (0: system's choice)"},
    {"pasv_max_port", SettingType::Integer, "highest port of passive data connections"},
    {"backward_compatible", SettingType::Boolean, "CWD into an existing folder starts a legacy job"},
    {"keeporiginal", SettingType::Boolean, "flows keep a copy of the received file"},
    {"login_failure_delay_ms", SettingType::Integer, "delay before answering a failed log-in"},
    {"max_login_failures", SettingType::Integer, "failed log-ins after which the connection closes"},
    {"certificate", SettingType::Text, "PEM file of the server certificate"},
    {"privatekey", SettingType::Text, "PEM file of its private key"},
    {"tls_min_version", SettingType::TlsFloor, "lowest TLS version: 1.2 (default), 1.3, or 1.0/1.1"},
    {"cipher_list", SettingType::Text, "OpenSSL cipher list that narrows the built-in list"},
    {"log_enabled", SettingType::Boolean, "write the FTP log"},
    {"log_folder", SettingType::Text, "folder of the FTP log (must exist)"},
    {"log_file_name", SettingType::Text, "name of the current log file"},
    {"prev_log_file_name", SettingType::Text, "name of the previous log file"},
    {"log_size", SettingType::Integer, "roll-over size in bytes (600000 or more)"},
}};
// Being noreturn lets the readers end on a call to Bad without a return value.
[[noreturn]] void Bad(std::string_view key, std::string_view value) {
    throw std::invalid_argument("setting " + std::string(key) + ": invalid value \"" + std::string(value) +
                                "\"");
}

// Accepts plain decimal digits with an optional minus sign. std::from_chars skips no blanks and
// takes no plus sign, so " 21" and "+21" fail, as do empty text and numbers too big for long long.
long long ReadInteger(std::string_view key, std::string_view value) {
    long long n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The end check rejects trailing text: for "21x" the parse succeeds with 21 but stops at the
    // x.
    if (ec != std::errc() || end != value.data() + value.size())
        Bad(key, value);
    return n;
}

// Both bounds are inclusive. They are tested on the long long, before the cast, so a huge number
// is refused instead of wrapping into the range; the default maximum also fits an int.
int ReadInt(std::string_view key, std::string_view value, int min, int max = 1000000000) {
    long long n = ReadInteger(key, value);
    if (n < min || n > max)
        Bad(key, value);
    return static_cast<int>(n);
}

bool ReadBoolean(std::string_view key, std::string_view value) {
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    Bad(key, value);
}

TlsFloor ReadFloor(std::string_view key, std::string_view value) {
    if (value == "1.0")
        return TlsFloor::Tls10;
    if (value == "1.1")
        return TlsFloor::Tls11;
    if (value == "1.2")
        return TlsFloor::Tls12;
    if (value == "1.3")
        return TlsFloor::Tls13;
    Bad(key, value);
}

} // namespace

// The span points at static data and stays valid for the whole run.
std::span<const SettingEntry> SettingsTable() {
    return kTable;
}

// Each reader runs before its assignment, so a value that throws leaves s as it was. Settings
// applied by earlier calls stay in place.
void ApplySetting(ServerSettings& s, std::string_view key, std::string_view value) {
    const std::string v(value);
    // Keys match exactly, including case. Text values are stored unchecked, except that an empty
    // log_file_name or prev_log_file_name keeps the name already set.
    if (key == "listen_address")
        s.listenAddress = v;
    else if (key == "port")
        s.port = ReadInt(key, value, 0, 65535);
    else if (key == "max_clients")
        s.maxClients = ReadInt(key, value, 1);
    else if (key == "idle_timeout")
        s.idleTimeoutSeconds = ReadInt(key, value, 1);
    else if (key == "pasv_min_port")
        s.passivePortMin = ReadInt(key, value, 0, 65535);
    else if (key == "pasv_max_port")
        s.passivePortMax = ReadInt(key, value, 0, 65535);
    else if (key == "backward_compatible")
        s.backwardCompatible = ReadBoolean(key, value);
    else if (key == "keeporiginal")
        s.keepOriginal = ReadBoolean(key, value);
    else if (key == "login_failure_delay_ms")
        s.loginFailureDelayMs = ReadInt(key, value, 0);
    else if (key == "max_login_failures")
        s.maxLoginFailures = ReadInt(key, value, 1);
    else if (key == "certificate")
        s.certificateFile = v;
    else if (key == "privatekey")
        s.privateKeyFile = v;
    else if (key == "tls_min_version")
        s.tlsFloor = ReadFloor(key, value);
    else if (key == "cipher_list")
        s.cipherList = v;
    else if (key == "log_enabled")
        s.logEnabled = ReadBoolean(key, value);
    else if (key == "log_folder")
        s.logFolder = v;
    else if (key == "log_file_name")
        s.logFileName = v.empty() ? s.logFileName : v;
    else if (key == "prev_log_file_name")
        s.prevLogFileName = v.empty() ? s.prevLogFileName : v;
    else if (key == "log_size") {
        long long n = ReadInteger(key, value);
        // A size below the minimum is ignored without an error and the previous one stays: 599999
        // changes nothing, 600000 is taken. Text that is not a number still throws.
        if (n >= 600000)
            s.logMaxSize = n;
    } else
        throw std::invalid_argument("unknown setting " + std::string(key));
}

} // namespace tessaly::ftp
