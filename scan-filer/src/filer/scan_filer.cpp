/*
 * Finds free names for scanned files and folders, moves files onto such names, and carries the
 * naming settings between the object and its stores. Generating and renaming meet in NextName,
 * which builds a base from the current settings and the local time and lets NextFreeName add a
 * counter when that base is taken. The settings live in the object's fields; Persist pairs their
 * stream record in the registry with the separate preference values. Loading from a stream and
 * InitNew share initialised_, so either one shuts out the other until PersistLoad clears it.
 */
#include "filer/scan_filer.h"

#include "com/bstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "filer/preferences.h"
#include "framework/com_guard.h"
#include "module/resource_locale.h"
#include "os/code_page.h"
#include "os/error.h"
#include "os/files.h"
#include "os/named_mutex.h"
#include "os/registry_stream.h"

namespace zephrani {
namespace {

using tessaly::com::ComError;

constexpr char kRenameMutex[] = "MutexForRename";
constexpr char16_t kSettingsKey[] = u"Software\\VarnoLabs\\Dovrentis\\Zephrani";
constexpr char16_t kSettingsValue[] = u"Properties";
constexpr UINT kDefaultPrefixString = 105;
constexpr UINT kCounterBeforeString = 159;
constexpr UINT kCounterAfterString = 160;
constexpr char kDefaultDateFormat[] = "%m-%d-%Y";

// A string the resources lack comes back empty, so a missing counter text simply drops out of the
// name: with both missing, base "scan" and number 2 give "scan2".
std::string ModuleString(UINT id) {
    return std::string(ModuleLocale().Resources().string(id).value_or(""));
}

// A text in the ANSI code page; E_INVALIDARG for one that has no such form.
std::string Ansi(BSTR text) {
    try {
        return tessaly::os::utf16ToUtf8(tessaly::com::view(text));
    } catch (const tessaly::os::CodePageError&) {
        throw ComError(E_INVALIDARG, "text without an ANSI form");
    }
}

// Exactly kMaxText still passes. The limit counts bytes of the converted text, not characters, and
// keeps EncodeRecord from cutting a setting short.
std::string Bounded(std::string text) {
    if (text.size() > kMaxText)
        throw ComError(E_INVALIDARG, "text too long");
    return text;
}

// The caller owns the returned string. On failure *out is null, so there is nothing to free.
HRESULT OutText(const std::string& text, BSTR* out) {
    *out = tessaly::com::allocBstr(std::string_view(text));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The folder of a path with its separator, and the extension of its file name with its dot.
struct PathParts {
    std::string folder;
    std::string extension;
};
// "/in/scan.tar.gz" gives "/in/" and ".gz". In "/a.b/scan" the last dot lies before the name, at 2
// against 5, so it belongs to the folder and the extension is empty.
PathParts SplitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.rfind('.');
    return {path.substr(0, nameAt), dot == std::string::npos || dot < nameAt ? "" : path.substr(dot)};
}

template <class T>
HRESULT GetNumber(T field, T* out) {
    if (!out)
        return E_POINTER;
    *out = field;
    return S_OK;
}

// Reads up to size bytes; fewer only at the end of the stream.
HRESULT ReadUpTo(IStream* stream, char* data, ULONG size, ULONG* total) {
    *total = 0;
    // A stream may deliver less than was asked for in one call, so reading goes on until the
    // buffer is full.
    while (*total < size) {
        ULONG read = 0;
        if (const HRESULT hr = stream->Read(data + *total, size - *total, &read); FAILED(hr))
            return hr;
        // A successful read of nothing is the end of the stream; without this test a short stream
        // would keep the loop running for ever.
        if (read == 0)
            break;
        *total += read;
    }
    return S_OK;
}

} // namespace

// The date language is taken once here, so the module's locale must have been chosen before an
// object is created.
CScanFiler::CScanFiler() : language_(ModuleLocale().DateLanguage()) {}

HRESULT CScanFiler::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IScanFiler || riid == IID_IConfigure ? S_OK : S_FALSE;
}

// IScanFiler

FreeName CScanFiler::NextName(const std::string& folder, const std::string& extension) const {
    // The time is read on each call, so an object kept past midnight uses the new date. Any
    // non-zero useDate_ counts as on, including the -1 that a property bag gives for true.
    const std::string base = NameBase({useDate_ != 0, dateFormat_, prefix_}, language_, LocalTimeNow());
    return NextFreeName(folder, base, extension,
                        {ModuleString(kCounterBeforeString), ModuleString(kCounterAfterString)});
}

// Both out pointers must be valid and already null; the callers see to that. The extension is
// appended as it stands and must bring its own dot: base "scan" with ".jpg" gives "scan.jpg", with
// "jpg" it gives "scanjpg".
HRESULT CScanFiler::Generate(BSTR directory, const std::string& extension, BSTR* fullPath, BSTR* name) {
    return QVR::CatchHResult([&] {
        const FreeName found = NextName(Ansi(directory), extension);
        if (const HRESULT hr = OutText(found.path, fullPath); FAILED(hr))
            return hr;
        if (const HRESULT hr = OutText(found.name, name); FAILED(hr)) {
            // The caller gets both strings or neither.
            SysFreeString(*fullPath);
            *fullPath = nullptr;
            return hr;
        }
        // Both codes are successes with both strings set: S_FALSE says the plain base was free,
        // S_OK that a counter had to be added.
        return found.numbered ? S_OK : S_FALSE;
    });
}

HRESULT CScanFiler::GenerateNewFileName(BSTR directory, BSTR extension, BSTR* fullPath, BSTR* name) {
    if (!fullPath || !name)
        return E_POINTER;
    *fullPath = *name = nullptr;
    return QVR::CatchHResult([&] {
        // An extension is mandatory here; an empty one is refused before the folder is looked at
        // or created.
        const std::string ext = Ansi(extension);
        return ext.empty() ? E_INVALIDARG : Generate(directory, ext, fullPath, name);
    });
}

HRESULT CScanFiler::GenerateNewFileName2(BSTR directory, BSTR extension, BSTR extensionList, BSTR* fullPath,
                                         BSTR* name) {
    if (!fullPath || !name)
        return E_POINTER;
    *fullPath = *name = nullptr;
    return QVR::CatchHResult([&] {
        // Only the list is tested, for holding more than separators. The extension may be empty
        // and is not looked up in the list.
        return HasExtensionItems(Ansi(extensionList)) ? Generate(directory, Ansi(extension), fullPath, name)
                                                      : E_INVALIDARG;
    });
}

HRESULT CScanFiler::GenerateNewDirName(BSTR baseDirectory, BSTR* path, BSTR* name) {
    if (!path || !name)
        return E_POINTER;
    *path = *name = nullptr;
    // The base directory is created when it is missing, but the new folder is only named, not
    // made.
    return Generate(baseDirectory, "", path, name);
}

// Moves the file to the next free name in its own folder, keeping its extension. Without a list
// the file must have an extension; with one, the list needs at least one item but is not compared
// with the file. The file's own path counts as taken: "/in/scan.jpg" with base "scan" gets a
// counter, not its old name back.
HRESULT CScanFiler::Rename(BSTR target, const std::optional<std::string>& extensionList, BSTR* newPath) {
    if (!newPath)
        return E_POINTER;
    *newPath = nullptr;
    return QVR::CatchHResult([&] {
        const std::string from = Bounded(Ansi(target));
        const PathParts parts = SplitPath(from);
        if (extensionList ? !HasExtensionItems(*extensionList) : parts.extension.empty())
            return E_INVALIDARG;
        // Optionals let the try block cover only the acquiring, while the lock lasts through the
        // search and move below. The lock is declared last so that it is destroyed before its
        // mutex.
        std::optional<tessaly::os::NamedMutex> mutex;
        std::optional<tessaly::os::NamedMutexLock> lock;
        try {
            mutex.emplace(kRenameMutex);
            lock.emplace(*mutex);
        } catch (const tessaly::os::OsError&) {
            return E_FAIL;
        }
        // A name taken since it was found moves on to the next one.
        std::string refused;
        for (;;) {
            const FreeName next = NextName(parts.folder, parts.extension);
            // The refused path comes back only when the search sees nothing there although the
            // move reported it as existing. Trying again could then go on for ever.
            if (next.path == refused)
                return E_FAIL;
            try {
                // The mutex holds back only those who take it, so another program can still create
                // this path after the search; the move must not replace what it finds.
                tessaly::os::moveFileNoReplace(from, next.path);
                return OutText(next.path, newPath);
            } catch (const tessaly::os::OsError& e) {
                // Only a name that already exists is worth another search.
                if (e.hresult() != HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS))
                    return e.hresult() == E_INVALIDARG ? E_INVALIDARG : E_FAIL;
                refused = next.path;
            }
        }
    });
}

HRESULT CScanFiler::RenameFile(BSTR target, BSTR* newPath) {
    return Rename(target, std::nullopt, newPath);
}

HRESULT CScanFiler::RenameFile2(BSTR target, BSTR extensionList, BSTR* newPath) {
    // The list is converted before Rename sets up its own guard, so the conversion needs one here.
    return QVR::CatchHResult([&] { return Rename(target, Ansi(extensionList), newPath); });
}

HRESULT CScanFiler::ShowSettings(LONG parentWindow) {
    return parentWindow == 0 ? E_INVALIDARG : E_NOTIMPL;
}

HRESULT CScanFiler::Persist(LONG save) {
    return QVR::CatchHResult([&] { return save ? PersistSave() : PersistLoad(); });
}

HRESULT CScanFiler::PersistSave() {
    CComPtr<IStream> stream;
    // Attach takes over the returned reference without adding one, so the stream is released when
    // this method ends.
    stream.Attach(SHOpenRegStream2(HKEY_CURRENT_USER, kSettingsKey, kSettingsValue, STGM_READWRITE));
    if (!stream)
        return S_OK;
    if (const HRESULT hr = Save(stream, TRUE); FAILED(hr))
        return hr;
    if (const HRESULT hr = stream->Commit(0); FAILED(hr))
        return hr;
    // PersistLoad lets the preferences win over the stream, so both must be written; otherwise the
    // next load would bring the old preferences back.
    return WritePreferences(Record()) ? S_OK : E_FAIL;
}

HRESULT CScanFiler::PersistLoad() {
    CComPtr<IStream> stream;
    stream.Attach(SHOpenRegStream2(HKEY_CURRENT_USER, kSettingsKey, kSettingsValue, STGM_READWRITE));
    // Without a stream the object keeps its current settings, and the preferences are not read
    // either.
    if (!stream)
        return S_OK;
    // Load refuses an object that is already initialised, which it usually is when Persist is
    // called. If Load fails the flag stays clear, and InitNew or another Load is still accepted.
    initialised_ = false;
    if (const HRESULT hr = Load(stream); FAILED(hr))
        return hr;
    // Without the key the stream's settings stand. With it, all four are replaced, even where a
    // value is missing: a stream with UseDate 1 and a key that lacks it end in useDate_ 0.
    const auto preferences = ReadPreferences();
    if (!preferences)
        return S_OK;
    // Checked whole before any of them is taken.
    const std::string prefix = Bounded(preferences->prefix.value_or(DefaultPrefix()));
    const std::string format = Bounded(preferences->dateFormat.value_or(kDefaultDateFormat));
    prefix_ = prefix;
    dateFormat_ = format;
    useDate_ = static_cast<LONG>(preferences->useDate.value_or(0));
    // Only the low 16 bits are kept: 65537 becomes 1.
    compression_ = static_cast<SHORT>(preferences->compression.value_or(0));
    return S_OK;
}

// IConfigure

HRESULT CScanFiler::get_UseDate(LONG* value) {
    return GetNumber(useDate_, value);
}

HRESULT CScanFiler::put_UseDate(LONG value) {
    return PutNumber(value, useDate_);
}

HRESULT CScanFiler::get_DateFormat(BSTR* value) {
    if (!value)
        return E_POINTER;
    return OutText(dateFormat_, value);
}

HRESULT CScanFiler::put_DateFormat(BSTR value) {
    return PutText(value, dateFormat_);
}

HRESULT CScanFiler::get_FileNameBase(BSTR* value) {
    if (!value)
        return E_POINTER;
    return OutText(prefix_, value);
}

HRESULT CScanFiler::put_FileNameBase(BSTR value) {
    return PutText(value, prefix_);
}

HRESULT CScanFiler::get_DisplayMode(LONG* value) {
    return GetNumber(displayMode_, value);
}

HRESULT CScanFiler::put_DisplayMode(LONG value) {
    return PutNumber(value, displayMode_);
}

HRESULT CScanFiler::get_Compression(SHORT* value) {
    return GetNumber(compression_, value);
}

HRESULT CScanFiler::put_Compression(SHORT value) {
    return PutNumber(value, compression_);
}

// A text that cannot be converted or is too long throws before anything changes, so the field and
// the dirty flag keep their state.
HRESULT CScanFiler::PutText(BSTR value, std::string& field) {
    return QVR::CatchHResult([&] {
        std::string text = Bounded(Ansi(value));
        // The comparison must come before the move empties text. Putting an equal value never
        // clears a flag that is already set.
        dirty_ = dirty_ || text != field;
        field = std::move(text);
        return S_OK;
    });
}

// IPersistStreamInit and IPersistPropertyBag

HRESULT CScanFiler::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_FAIL;
    *clsid = CLSID_ScanFiler;
    return S_OK;
}

// A new object starts out dirty, until a stream load, InitNew or a save that clears the flag.
HRESULT CScanFiler::IsDirty() {
    return dirty_ ? S_OK : S_FALSE;
}

// Fields change only after the whole record has been read and decoded. An empty stream is
// accepted: it decodes as zeros and empty texts, and the texts then take their defaults. The
// display mode is not in the record and stays as it is.
HRESULT CScanFiler::Load(IStream* stream) {
    if (initialised_)
        return E_UNEXPECTED;
    if (!stream)
        return E_POINTER;
    return QVR::CatchHResult([&] {
        std::string bytes(kRecordSize, '\0');
        ULONG read = 0;
        if (const HRESULT hr = ReadUpTo(stream, bytes.data(), kRecordSize, &read); FAILED(hr))
            return hr;
        const SettingsRecord record = DecodeRecord(std::string_view(bytes).substr(0, read));
        useDate_ = static_cast<LONG>(record.useDate);
        dateFormat_ = record.dateFormat.empty() ? DefaultDateFormat() : record.dateFormat;
        prefix_ = record.prefix.empty() ? DefaultPrefix() : record.prefix;
        compression_ = record.compression;
        dirty_ = false;
        initialised_ = true;
        return S_OK;
    });
}

HRESULT CScanFiler::Save(IStream* stream, BOOL clearDirty) {
    if (!stream)
        return E_POINTER;
    const auto record = EncodeRecord(Record());
    ULONG written = 0;
    if (const HRESULT hr = stream->Write(record.data(), kRecordSize, &written); FAILED(hr))
        return hr;
    // A short write can come with a success code, so the count is checked too; the dirty flag is
    // cleared only past this point.
    if (written < kRecordSize)
        return STG_E_CANTSAVE;
    if (clearDirty)
        dirty_ = false;
    return S_OK;
}

HRESULT CScanFiler::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size)
        return E_POINTER;
    size->QuadPart = kRecordSize;
    return S_OK;
}

HRESULT CScanFiler::InitNew() {
    if (initialised_)
        return E_UNEXPECTED;
    return QVR::CatchHResult([&] {
        useDate_ = 0;
        dateFormat_ = kDefaultDateFormat;
        prefix_ = DefaultPrefix();
        compression_ = 0;
        dirty_ = false;
        initialised_ = true;
        return S_OK;
    });
}

HRESULT CScanFiler::Load(IPropertyBag* bag, IErrorLog* errorLog) {
    if (initialised_)
        return E_UNEXPECTED;
    if (!bag)
        return E_POINTER;
    return QVR::CatchHResult([&] {
        // The type set beforehand tells the bag which type is wanted. A failed read gives an empty
        // variant, so the vt tests below choose the default and never read the wrong union member.
        const auto read = [&](const char16_t* name, VARTYPE type) {
            CComVariant value;
            value.vt = type;
            return SUCCEEDED(bag->Read(name, &value, errorLog)) ? value : CComVariant();
        };
        const CComVariant useDate = read(u"UseDate", VT_BOOL);
        read(u"DisplayMode", VT_BOOL);
        const CComVariant compression = read(u"Compression", VT_I2);
        const CComVariant format = read(u"DateFormat", VT_BSTR);
        const CComVariant prefix = read(u"FileNameBase", VT_BSTR);
        // Checked whole before any of them is taken.
        std::string dateFormat = format.vt == VT_BSTR ? Bounded(Ansi(format.bstrVal)) : DefaultDateFormat();
        std::string base = prefix.vt == VT_BSTR ? Bounded(Ansi(prefix.bstrVal)) : DefaultPrefix();
        // VARIANT_TRUE is -1, so a true UseDate is held as -1, not 1.
        useDate_ = useDate.vt == VT_BOOL ? useDate.boolVal : 0;
        // The DisplayMode read above is dropped; the mode is 1 whatever the bag holds, just as
        // Save writes true for it.
        displayMode_ = 1;
        compression_ = compression.vt == VT_I2 ? compression.iVal : SHORT(0);
        dateFormat_ = std::move(dateFormat);
        prefix_ = std::move(base);
        return S_OK;
    });
}

HRESULT CScanFiler::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
    if (!bag)
        return E_POINTER;
    return QVR::CatchHResult([&] {
        // Values and names are paired by index, so both arrays must keep the same order.
        CComVariant values[] = {CComVariant(static_cast<int>(useDate_)), CComVariant(true),
                                CComVariant(compression_),
                                CComVariant(CComBSTR(std::string_view(dateFormat_))),
                                CComVariant(CComBSTR(std::string_view(prefix_)))};
        const char16_t* names[] = {u"UseDate", u"DisplayMode", u"Compression", u"DateFormat",
                                   u"FileNameBase"};
        for (std::size_t i = 0; i < std::size(names); ++i)
            if (const HRESULT hr = bag->Write(names[i], &values[i]); FAILED(hr))
                return hr;
        // Reached only when every write succeeded. After a failed one, the properties already
        // written stay in the bag and the flag is unchanged.
        if (clearDirty)
            dirty_ = false;
        return S_OK;
    });
}

std::string CScanFiler::DefaultDateFormat() const {
    return language_ == tessaly::os::DateLanguage::Japanese ? "%Y-%m-%d" : kDefaultDateFormat;
}

std::string CScanFiler::DefaultPrefix() {
    return ModuleString(kDefaultPrefixString);
}

SettingsRecord CScanFiler::Record() const {
    // The values follow the field order of SettingsRecord. A useDate_ of -1 becomes 4294967295
    // here and turns back into -1 in Load.
    return {static_cast<std::uint32_t>(useDate_), prefix_, dateFormat_, compression_};
}

} // namespace zephrani
