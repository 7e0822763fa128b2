// Where the desktop program is in the product's Start-menu folder, for the text that tells the user how to
// start the service again.
#pragma once

#include <cstddef>
#include <string>

#include "com/hresult.h"

namespace quarrine {

// text := "<folder>-><entry>": the last step of the machine value ProgramFolder and the name of the first
// desktop entry of that folder whose program is the desktop program's path. size: the room the caller has,
// in bytes with the terminating zero; comes back as the room the text needs. Answers 0 (text written), 4
// (the room is too small; nothing written), 2 (no entry starts the desktop program), 3 (no ProgramFolder),
// E_FAIL (the folder cannot be read or the desktop program's path is unknown).
HRESULT FindStartMenuEntry(std::string& text, std::size_t& size);

} // namespace quarrine
