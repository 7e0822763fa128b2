// The program's entries in the registration database: the application identity "Quarrine", the class
// VarnoXBQuarrine with its ProgIDs, the bus's service file that starts the program with /Embedding, and the
// class's event source.
#pragma once

namespace quarrine {

// Writes them; false when a key cannot be written.
bool RegisterServer();
// Removes the class, its service file, the run-as value and the event source; the application identity's
// keys are never removed.
void UnregisterServer();

} // namespace quarrine
