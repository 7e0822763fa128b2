// The per-user values under HKCU Software\VarnoLabs\Dovrentis\Preferences\ScanFiler, through which the
// desktop document product reads the naming settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "filer/settings_record.h"

namespace zephrani {

struct Preferences {
    std::optional<std::string> prefix; // FileNameBase
    std::optional<std::string> dateFormat;
    std::optional<std::uint32_t> useDate;
    std::optional<std::uint32_t> compression;
};

// Nothing when the key cannot be opened; a value that is missing or of another type stays empty.
std::optional<Preferences> ReadPreferences();
// Creates the key when needed; false when it cannot be created or a value cannot be written.
bool WritePreferences(const SettingsRecord& record);

} // namespace zephrani
