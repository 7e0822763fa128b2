// The data file of a document object: a compound file, its root storage carrying the object's class, whose
// one stream "CONTENTS" holds an XML document with the root element "casperon" and the version of the
// application that wrote it. The object fills the stream and reads it back; CDataFile does what lies around
// that: the checks of a file before anything of it is read, the ".bak" copy, the one transacted write, the
// remembered file name, the process stamp and the notify walk after a load, and the reports.
#pragma once

#include <string>
#include <string_view>

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/comptr.h"
#include "com/persist.h"
#include "storage/storage.h"

namespace ulvenic {

// What a data file needs of the object it belongs to.
class DataFileOwner {
public:
    // Reads the object's content from the stream; a negative result fails the load. It changes the
    // application document only when it succeeds.
    virtual HRESULT LoadFromStream(IStream* stream) = 0;
    // Writes the object's content into the stream; any result but S_OK fails the save. Failures of the
    // last steps may be thrown instead.
    virtual HRESULT SaveToStream(IStream* stream) = 0;
    // Takes back out of the application document what the last successful LoadFromStream put in.
    virtual void RevertLoadFromStream() = 0;

    // The application object above the object.
    virtual HRESULT FindApplication(IVarnoCasperon** application) = 0;
    // The root element of the application document.
    virtual CComPtr<IXMLDOMNode> ApplicationRoot() = 0;
    // The object as the notify walk's caller and as the object whose reports a chain goes on from.
    virtual IUnknown* Self() = 0;

protected:
    ~DataFileOwner() = default;
};

// Whether a file's version and the application's name the same release: each without its leading blanks,
// split at "." with runs of dots as one, the first two parts equal byte for byte ("3.2" matches "3.2.10.0",
// "none" matches no version).
bool SameVersion(std::string_view file, std::string_view application);

// Copies the file to its ".bak" beside it (the extension replaced, or added), saved whole so that a crash
// leaves the older copy or the new one, owner-only unless an older copy says otherwise. Failures throw.
void WriteBackup(const std::string& file);

class CDataFile {
public:
    explicit CDataFile(const CLSID& clsid) : clsid_(clsid) {}

    // IPersistFile::Load: S_FALSE for the file last loaded or remembered, 0x8215044B for any other once one
    // is; otherwise the whole file is checked (a compound file, a CONTENTS stream, the root "casperon", the
    // application's version) before the owner reads it.
    HRESULT Load(LPCOLESTR name, DataFileOwner& owner);
    // IPersistFile::Save: the ".bak" of an existing file, then the new file written whole at the commit of
    // the storage; remember makes it the current file once the commit has succeeded.
    HRESULT Save(LPCOLESTR name, BOOL remember, DataFileOwner& owner);
    // The current file in CoTaskMemAlloc's memory; E_FAIL without one.
    HRESULT GetCurFile(LPOLESTR* name) const;

private:
    HRESULT LoadChecked(const std::string& file, DataFileOwner& owner);

    const CLSID clsid_;
    std::string current_;
};

} // namespace ulvenic
