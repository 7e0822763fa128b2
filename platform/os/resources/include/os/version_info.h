// The version resource of a module (VERSION 1): fixed file and product version, translations and the string
// tables of each language and code page.
//
// Compiled form (little-endian), as tools/tessaly_rc.py writes it: magic "TVER", u32 format version 1,
// u16[4] file version, u16[4] product version (major, minor, patch, tweak), u32 translation count and that
// many {u16 language, u16 code page}, u32 table count and per table {u16 language, u16 code page, u32 string
// count, then per string u32 key length, key, u32 value length, value}, texts in UTF-8.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/types.h"

namespace tessaly::os {

class VersionInfo {
public:
    // The version resource of the module file at path; throws ResourceError when it has none or it is
    // damaged.
    static VersionInfo read(const std::string& modulePath);
    // Parses compiled bytes; throws ResourceError when they are damaged.
    explicit VersionInfo(std::string_view compiled);

    using Version = std::array<WORD, 4>;
    const Version& fileVersion() const { return fileVersion_; }
    const Version& productVersion() const { return productVersion_; }
    // The fixed version as two double words: the most significant holds the first two parts.
    static DWORD mostSignificant(const Version& v) { return DWORD(v[0]) << 16 | v[1]; }
    static DWORD leastSignificant(const Version& v) { return DWORD(v[2]) << 16 | v[3]; }

    // The language and code page pairs of "\VarFileInfo\Translation", in order.
    const std::vector<std::pair<LANGID, WORD>>& translations() const { return translations_; }
    // A string of the table of that language and code page.
    std::optional<std::string> value(LANGID language, WORD codePage, std::string_view key) const;
    // A string by its path, "\StringFileInfo\<language><code page>\<key>" with eight hex digits.
    std::optional<std::string> query(std::string_view path) const;

private:
    struct Table {
        LANGID language;
        WORD codePage;
        std::vector<std::pair<std::string, std::string>> strings;
    };
    Version fileVersion_{};
    Version productVersion_{};
    std::vector<std::pair<LANGID, WORD>> translations_;
    std::vector<Table> tables_;
};

} // namespace tessaly::os
