// What the flow server leaves for its tests to read: the event log's JSON lines and the flow log's lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace draventh::testing {

struct EventRecord {
    std::string source;
    int type = -1;
    std::uint32_t eventId = 0;
    std::vector<std::string> strings;
};

// The entries of a JSON-lines event log from the line index `from` on; an unreadable line fails the test.
std::vector<EventRecord> ReadEvents(const std::filesystem::path& file, std::size_t from = 0);
// The number of lines the file has now.
std::size_t LineCount(const std::filesystem::path& file);

// The messages of the flow log's lines (without their time stamps) from the line index `from` on.
std::vector<std::string> FlowLogMessages(const std::filesystem::path& file, std::size_t from = 0);

// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);

// The ids of the records of that source, in order.
std::vector<std::uint32_t> EventIds(const std::vector<EventRecord>& records, const std::string& source);

} // namespace draventh::testing
