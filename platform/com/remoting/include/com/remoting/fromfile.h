// Create-from-file: an object of the class a compound file names, loaded from that file.
#pragma once

#include "com/runtime.h"

struct COSERVERINFO;

struct MULTI_QI {
    const IID* pIID;
    IUnknown* pItf;
    HRESULT hr;
};

// Reads the file's class (GetClassFile) unless clsid is given, creates the object in context (a singleton
// class answers its one object), calls IPersistFile::Load(name, mode) and hands out each asked interface.
// The answer is Load's own (S_FALSE included), with the error info Load left, unless some or none of the
// interfaces could be had (CO_S_NOTALLINTERFACES, E_NOINTERFACE).
HRESULT CoGetInstanceFromFile(COSERVERINFO* serverInfo, CLSID* clsid, IUnknown* outer, DWORD context,
                              DWORD mode, OLECHAR* name, DWORD count, MULTI_QI* results);
