// options.xml in the data folder: the options file of the FTP server, read here for the data file's name.
#pragma once

#include <string>

#include "os/share_lock.h"
#include "xml/node.h"

namespace quarrine {

struct OptionsFile {
    tessaly::os::ShareLock lock; // no other opener while it is held
    tessaly::xml::Node root;     // the element Options
    std::string folder;          // the data folder
};

// Opens options.xml for reading and writing with no sharing, trying again while another opener holds it (at
// most 50 times, 50 ms apart). Throws tessaly::com::ComError: the sharing violation when the tries run
// out, E_UNEXPECTED when the file cannot be had otherwise, 0x82150411 when it does not parse, E_FAIL
// without the element Options.
OptionsFile OpenOptionsFile();

} // namespace quarrine
