// Text tables of a module: the message table (resource MESSAGETABLE 1) and the string table (STRING 1), and
// the system's own message tables.
//
// Compiled form of both tables (little-endian), as tools/tessaly_rc.py writes it:
//   magic "TTXT", u32 format version 1, u32 count,
//   count entries {u32 id, u32 offset, u32 length}, sorted by id, offsets from the start of the table,
//   the texts in UTF-8. Every text of a message table ends with CR LF, as its source gives it without one.
// Source form (tessaly_add_resources MESSAGES or STRINGS): one text per line, the id (decimal or 0x-hex), a
// tab, the text in UTF-8; "\n", "\r", "\t" and "\\" stand for a line feed, a carriage return, a tab and a
// backslash; empty lines and lines beginning with "#" are skipped. A message id is the whole 32-bit code.
#pragma once

#include <optional>
#include <string_view>

#include "com/types.h"

namespace tessaly::os {

class ResourceModule;

class TextTable {
public:
    // A view of compiled bytes that must outlive the table. Throws ResourceError when they are damaged.
    explicit TextTable(std::string_view compiled);

    std::optional<std::string_view> find(DWORD id) const;

private:
    std::string_view bytes_;
    std::uint32_t count_ = 0;
};

// The text of message id in the module's message table, in that language (see ResourceModule::find).
std::optional<std::string_view> findModuleMessage(const ResourceModule& module, DWORD id,
                                                  LANGID language = 0);
// String id of the module's string table.
std::optional<std::string_view> findModuleString(const ResourceModule& module, UINT id, LANGID language = 0);

// The message tables that the platform carries: the texts of the standard HRESULTs and system error codes,
// of the HTTP client's error codes (12001 to 12999) and of the URL moniker's errors (0x800C0001 and on).
enum class SystemMessages { System, HttpClient, UrlMoniker };

// A text of one of those tables, ending with CR LF. An HRESULT of FACILITY_WIN32 also finds the text of its
// error code.
std::optional<std::string_view> findSystemMessage(SystemMessages table, DWORD id);

} // namespace tessaly::os
