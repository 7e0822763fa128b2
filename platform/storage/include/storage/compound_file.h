// Compound files: create, open and recognise them, and read the class of their root storage.
//
// Sharing across processes: a compound file open for writing is exclusive, one open for reading denies
// writers; a conflict is STG_E_SHAREVIOLATION, which callers may retry. A storage created or opened for
// writing keeps its content in memory; Commit saves the whole file atomically (a temporary file beside the
// target, flushed, renamed over it, the folder flushed), so readers and crashes see the old file or the whole
// new one. A storage released without Commit leaves the file as it was.
#pragma once

#include "storage/storage.h"

// Creates a compound file for writing (STGM_WRITE or STGM_READWRITE). With STGM_CREATE an existing file is
// replaced at Commit, else it gives STG_E_FILEALREADYEXISTS. STG_E_PATHNOTFOUND when the folder is missing.
HRESULT StgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD reserved, IStorage** storage);

// Opens a compound file for reading (STGM_READ). STG_E_FILENOTFOUND or STG_E_PATHNOTFOUND when it is missing,
// STG_E_FILEALREADYEXISTS when the file is no compound file, STG_E_INVALIDHEADER when its header is damaged,
// STG_E_OLDFORMAT or STG_E_OLDDLL for a format version before 3 or after 4, STG_E_DOCFILECORRUPT when its
// sectors or streams cannot be read; STG_E_INVALIDFLAG for write access.
HRESULT StgOpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                       IStorage** storage);

// S_OK for a file that starts with the compound file signature, S_FALSE for any other file,
// STG_E_FILENOTFOUND when there is none.
HRESULT StgIsStorageFile(const OLECHAR* name);

// The class id of a compound file's root storage; MK_E_CANTOPENFILE when the file cannot be read,
// MK_E_INVALIDEXTENSION when it is no compound file, the STG_E code when it is damaged.
constexpr HRESULT MK_E_INVALIDEXTENSION = hr(0x800401E6);
constexpr HRESULT MK_E_CANTOPENFILE = hr(0x800401EA);
HRESULT GetClassFile(const OLECHAR* name, CLSID* clsid);
