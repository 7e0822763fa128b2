// The compound file format over libgsf: the class id of the root storage and its streams, to and from bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/guid.h"

namespace tessaly::storage {

struct DocfileContents {
    CLSID clsid{};
    std::vector<std::pair<std::string, std::string>> streams; // UTF-8 name, bytes; in directory order
};

// Whether bytes begin with the compound file signature.
bool hasDocfileSignature(std::string_view bytes);

// The root's class id and streams (storages below the root are not read). Throws StorageError:
// STG_E_FILEALREADYEXISTS when the bytes are no compound file, STG_E_INVALIDHEADER when its header is
// damaged, STG_E_DOCFILECORRUPT when its sectors or a stream cannot be read.
DocfileContents readDocfile(std::string_view bytes);

struct StreamBytes {
    std::string name; // UTF-8
    std::string_view bytes;
};

// A compound file of 512-byte sectors (streams below 4096 bytes go to the mini stream), in directory order,
// handed to write in pieces. The bytes of the streams are read where they are, not copied first.
void writeDocfile(const CLSID& clsid, const std::vector<StreamBytes>& streams,
                  const std::function<void(std::string_view)>& write);

} // namespace tessaly::storage
