// Registration of a type library from its generated metadata: TypeLib\{LIBID}\<version> with the library's
// help string, FLAGS, HELPDIR and the module that carries it, and Interface\{IID} for each of its interfaces
// with the interface's name as default value (the name error reports show) and its TypeLib and NumMethods.
#pragma once

#include <string_view>

#include "com/dispatch_metadata.h"

namespace tessaly::dispatch {

// Writes the keys in one registry transaction; a failure leaves the registry as it was.
HRESULT registerTypeLibrary(const LibraryInfo& library, std::u16string_view modulePath);
// Removes the library's version key (and the LIBID key once no version is left) and the Interface keys that
// name this library; keys of other libraries stay.
HRESULT unregisterTypeLibrary(const LibraryInfo& library);

} // namespace tessaly::dispatch
