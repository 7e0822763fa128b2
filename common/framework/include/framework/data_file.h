// The application data file: one rule for its name, in every program that opens or saves it.
#pragma once

#include <string>
#include <string_view>

namespace QVR {

// The data folder + "/" + the file's name: named when it is a plain file name (not empty, "." or "..", and
// without "/"), else the casperonData setting of qvr.config when that is one, else the setting's built-in
// default. Empty without a data folder.
std::string DataFilePath(std::string_view named = {});

} // namespace QVR
