// Data files written and read by the persistence tests through the compound file layer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace casperon::testing {

// A compound file whose stream CONTENTS holds the text.
void WriteDataFile(const std::filesystem::path& path, std::string_view contents);
// The stream CONTENTS of a compound file.
std::string ReadDataFile(const std::filesystem::path& path);
std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);
// The event ids of the entries under the source in the event-log file.
std::vector<int> EventIds(const std::filesystem::path& log, std::string_view source);

} // namespace casperon::testing
