// qvr.config: the product's settings file in the data folder, read one element at a time.
#pragma once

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
// Writes the document's text (UTF-8) over qvr.config through a temporary file renamed over it, so that a
// writer that ends half-way leaves the old file; false when it cannot be written.
bool SaveQvrConfig(const tessaly::xml::Document& document);

// The built-in default of a setting, compared exactly; empty for a name it does not know.
std::string GetQvrConfigDefault(std::string_view name);
// value := the text of the node that key (an XPath below the root element) selects, also an empty one; the
// built-in default when the data folder, the file or the node is missing, or the file does not parse.
void ReadQvrConfigValue(std::string_view key, std::string& value);
// Sets the text of the first node that key selects below the root element and saves the file; false, and
// nothing written, when the data folder, the file or the node is missing, the file does not parse or the key
// is no expression.
bool WriteQvrConfigValue(std::string_view key, std::string_view value);

} // namespace QVR
