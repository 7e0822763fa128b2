/*
 * Turns the event log's JSON lines into records and the flow log's lines into bare messages that
 * tests can compare. There is no general JSON parser here: the helpers search a line for a quoted
 * name directly followed by its colon, then decode the value behind it, so the writer must put no
 * blanks there. Both readers go through the whole file anew on each call and drop the lines before
 * `from`, so a LineCount taken before an action can serve as that index afterwards.
 */
#include "records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

namespace draventh::testing {
namespace {

// A JSON string value starting at text[at] (its opening quote); at moves past the closing quote.
std::string JsonString(const std::string& text, std::size_t& at) {
    std::string value;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] != '\\') {
            value += text[at];
            continue;
        }
        // Stepping onto the escaped character here keeps an escaped quote from ending the loop.
        const char escaped = text[++at];
        switch (escaped) {
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'u':
            value += static_cast<char>(std::stoi(text.substr(at + 1, 4), nullptr, 16));
            at += 4;
            break;
        default:
            value += escaped;
        }
    }
    ++at;
    return value;
}

std::string StringField(const std::string& line, const std::string& name) {
    const auto key = line.find("\"" + name + "\":\"");
    if (key == std::string::npos)
        return {};
    // For "source" the value's opening quote is 6 + 3 = 9 characters after the key's: the name,
    // its two quotes and the colon.
    std::size_t at = key + name.size() + 3;
    return JsonString(line, at);
}

long NumberField(const std::string& line, const std::string& name) {
    const auto key = line.find("\"" + name + "\":");
    // stol stops at the comma or brace after the digits. An absent field gives -1, which
    // ReadEvents turns into 0xFFFFFFFF for an event id.
    return key == std::string::npos ? -1 : std::stol(line.substr(key + name.size() + 3));
}

std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

std::vector<EventRecord> ReadEvents(const std::filesystem::path& file, std::size_t from) {
    std::vector<EventRecord> records;
    const auto lines = Lines(file);
    for (std::size_t i = from; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        EventRecord record{StringField(line, "source"),
                           static_cast<int>(NumberField(line, "type")),
                           static_cast<std::uint32_t>(NumberField(line, "eventId")),
                           {}};
        const auto strings = line.find("\"strings\":[");
        // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns
        // a value; the line is then left out by hand.
        EXPECT_NE(strings, std::string::npos) << line;
        if (strings == std::string::npos)
            continue;
        // 11 is the length of the text searched for, bracket included. JsonString moves at past
        // each value, so a ']' inside a string does not end the list.
        for (std::size_t at = strings + 11; at < line.size() && line[at] != ']';) {
            if (line[at] == '"')
                record.strings.push_back(JsonString(line, at));
            else
                ++at;
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::size_t LineCount(const std::filesystem::path& file) {
    return Lines(file).size();
}

std::vector<std::string> FlowLogMessages(const std::filesystem::path& file, std::size_t from) {
    // The pattern is tied to the line's start: a line without a stamp is kept whole, and a time
    // inside a message stays.
    static const std::regex stamp(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} )");
    std::vector<std::string> messages;
    const auto lines = Lines(file);
    for (std::size_t i = from; i < lines.size(); ++i)
        messages.push_back(std::regex_replace(lines[i], stamp, ""));
    return messages;
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint32_t> EventIds(const std::vector<EventRecord>& records, const std::string& source) {
    std::vector<std::uint32_t> ids;
    for (const EventRecord& record : records)
        if (record.source == source)
            ids.push_back(record.eventId);
    return ids;
}

} // namespace draventh::testing
