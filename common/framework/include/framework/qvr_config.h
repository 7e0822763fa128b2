// qvr.config: the product's settings file in the data folder, read one element at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "xml/document.h"

namespace QVR {

inline constexpr std::string_view qvrConfigName = "qvr.config";

// The data folder + "/qvr.config"; empty without a data folder.
std::string QvrConfigPath();
// qvr.config as a document with XPath selection; nothing without a data folder or a file (a symbolic link or
// a folder in its place counts as none), or when the file does not parse. The file is closed to other users
// and made writable for its owner first.
std::optional<tessaly::xml::Document> LoadQvrConfig();
// Calls change on the first node that key (an XPath below the root element) selects and saves the file: its
// text (UTF-8) goes to a temporary file that is renamed over it, so that a writer that ends half-way leaves
// the old file. False, and nothing written, when the file or the node is missing, the file does not parse,
// the key is no expression, change throws tessaly::xml::Error or the file cannot be written.
bool ChangeQvrConfigNode(std::string_view key, const std::function<void(const tessaly::xml::Node&)>& change);

// The built-in default of a setting, compared exactly; empty for a name it does not know.
std::string GetQvrConfigDefault(std::string_view name);
// value := the text of the node that key (an XPath below the root element) selects, also an empty one; the
// built-in default when the data folder, the file or the node is missing, or the file does not parse.
void ReadQvrConfigValue(std::string_view key, std::string& value);
// Sets the text of the first node that key selects and saves the file, as ChangeQvrConfigNode does.
bool WriteQvrConfigValue(std::string_view key, std::string_view value);

} // namespace QVR
