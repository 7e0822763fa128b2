// Load and save of the application document in its data file: a compound file whose one stream "CONTENTS"
// holds the document text, the root storage carrying the class id of the application object.
//
// A save writes the whole file beside the old one, flushes it and renames it over the old one, so a failed
// save leaves the previous file as it was; the ".bak" copy beside it is the file before the last successful
// save, and after it the saved file itself. A load reads and checks the file completely before it replaces
// the document's content, and any failure leaves the document as it was.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "com/comptr.h"
#include "document/application_document.h"

namespace casperon {

// The stream that holds the document text.
inline constexpr std::u16string_view kContentsStream = u"CONTENTS";
inline constexpr std::string_view kEventSource = "XBSDK.casperon.1";

class DocumentPersistence {
public:
    // walker: the application object, parent of the objects the notify walks create. endingSession: set when
    // the session ends; saves then make no ".bak" copy.
    DocumentPersistence(ApplicationDocument& document, std::string version, IUnknown* walker,
                        const std::atomic<bool>& endingSession);

    // IPersistFile::Load on the application object: S_OK without loading for the current file, S_FALSE when
    // the document already holds data, else the file's content after its checks.
    HRESULT Load(const OLECHAR* name);
    // IPersistFile::Save: the filtered copy of the document into the file; remember makes it the current
    // file. Every failure is reported to the event log and answered as a failure.
    HRESULT Save(const OLECHAR* name, bool remember);
    // The application's save: Save, TLB_QVR_E_SAVEFAILED reported on its failure, the ".bak" refreshed after
    // its success.
    HRESULT SaveWithBackup(const OLECHAR* name, bool remember);
    // E_FAIL before the first load or remembering save.
    HRESULT GetCurFile(LPOLESTR* name) const;

    static std::filesystem::path BackupPath(const std::filesystem::path& file);
    static std::filesystem::path RecoveryPath(const std::filesystem::path& file);

private:
    HRESULT LoadFile(const std::string& name);
    // S_OK, S_FALSE when the text does not parse again (it went to the recovery file), or a failure.
    HRESULT SaveDocument(IStream* stream, const std::filesystem::path& recovery);
    bool HoldsData() const;

    ApplicationDocument& document_;
    std::string version_;
    IUnknown* walker_;
    const std::atomic<bool>& endingSession_;
    std::string currentFile_;
};

} // namespace casperon
