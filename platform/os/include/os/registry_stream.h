// A stream over a REG_BINARY value. STGM_READ and STGM_READWRITE start with the value's bytes, STGM_WRITE
// with none; a stream opened for writing writes its bytes back as REG_BINARY on Commit and, when changed
// since, at its final Release.
#pragma once

#include "com/stream.h"
#include "registry/registry.h"

// Null when a stream opened for reading finds no such key or value, or the key cannot be created.
IStream* SHOpenRegStream2(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD mode);
