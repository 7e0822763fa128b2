/*
 * Parses a compiled version resource into two version numbers, translation pairs and string
 * tables, then answers lookups on them. The constructor takes each field from one forward-moving
 * reader, so the order of its reads is the format. A lookup by path is split into language, code
 * page and key and handed to the lookup by those three.
 */
#include "os/version_info.h"

#include <charconv>

#include "compiled_reader.h"
#include "os/resource_error.h"
#include "os/resource_module.h"

namespace tessaly::os {

VersionInfo VersionInfo::read(const std::string& modulePath) {
    const auto module = ResourceModule::open(modulePath);
    return VersionInfo(module->load(RT_VERSION, 1).data);
}

VersionInfo::VersionInfo(std::string_view compiled) {
    detail::CompiledReader in(compiled, "version resource");
    if (in.raw(4) != "TVER" || in.number<std::uint32_t>() != 1)
        in.fail();
    for (auto& part : fileVersion_)
        part = in.number<WORD>();
    for (auto& part : productVersion_)
        part = in.number<WORD>();
    for (auto count = in.number<std::uint32_t>(); count > 0; --count) {
        // Read in its own statement because the order in which call arguments are evaluated is not
        // fixed.
        const auto language = in.number<LANGID>();
        translations_.emplace_back(language, in.number<WORD>());
    }
    for (auto count = in.number<std::uint32_t>(); count > 0; --count) {
        // Braces evaluate from left to right, so the language is read before the code page.
        Table table{in.number<LANGID>(), in.number<WORD>(), {}};
        for (auto strings = in.number<std::uint32_t>(); strings > 0; --strings) {
            auto key = in.text();
            table.strings.emplace_back(std::move(key), in.text());
        }
        tables_.push_back(std::move(table));
    }
}

std::optional<std::string> VersionInfo::value(LANGID language, WORD codePage, std::string_view key) const {
    for (const auto& table : tables_) {
        if (table.language != language || table.codePage != codePage)
            continue;
        for (const auto& [name, text] : table.strings) {
            if (name == key)
                return text;
        }
    }
    return std::nullopt;
}

std::optional<std::string> VersionInfo::query(std::string_view path) const {
    constexpr std::string_view prefix = "\\StringFileInfo\\";
    // The ten characters are eight hex digits, a backslash and at least one character of key.
    if (!path.starts_with(prefix) || path.size() < prefix.size() + 10 || path[prefix.size() + 8] != '\\')
        return std::nullopt;
    const std::string_view pair = path.substr(prefix.size(), 8);
    std::uint32_t both = 0;
    const auto [end, error] = std::from_chars(pair.data(), pair.data() + pair.size(), both, 16);
    if (error != std::errc() || end != pair.data() + pair.size())
        return std::nullopt;
    // The pair "040904B0" splits into language 0x0409 and code page 0x04B0, which is 1200.
    return value(static_cast<LANGID>(both >> 16), static_cast<WORD>(both & 0xFFFF),
                 path.substr(prefix.size() + 9));
}

} // namespace tessaly::os
