// The naming settings: IConfigure with its dirty rule, the 528-byte stream record, the property bag form,
// Persist through the registry, and the rules of the initialised flag.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "com/combstr.h"
#include "com/comvariant.h"
#include "com/persist.h"
#include "filer/scan_filer.h"
#include "os/registry_stream.h"
#include "scan_filer_fixture.h"

namespace zephrani::testing {
namespace {

// The record lives here as one binary value per name. Persist uses the name "Properties"; the
// tests that open a stream themselves use other names, so they don't touch what Persist loads.
constexpr char16_t kStreamKey[] = u"Software\\VarnoLabs\\Dovrentis\\Zephrani";
// The same settings lie here as separate typed values, which a Persist load applies on top of the
// record.
constexpr char16_t kPreferencesKey[] = u"Software\\VarnoLabs\\Dovrentis\\Preferences\\ScanFiler";

// A property bag that keeps what it is given and answers reads converted to the requested type, noting the
// names and types asked for and written.
class NotingBag final : public IPropertyBag {
public:
    // Hands out the bag without counting, which fits the constant counts of AddRef and Release.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IPropertyBag)
            return E_NOINTERFACE;
        *ppv = this;
        return S_OK;
    }
    // The bag lives on a test's stack, so it must not delete itself: the counts are fixed and an
    // unbalanced Release does no harm.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        // On entry the variant's type is the type the caller wants. It is noted before the lookup,
        // so a name that is missing and fails with E_INVALIDARG still appears in the list.
        reads.emplace_back(name, value->vt);
        const auto found = values.find(name);
        if (found == values.end())
            return E_INVALIDARG;
        // Source and target types may differ: a stored int asked for as VT_I2 comes back
        // converted, as a real host's bag might do it.
        return VariantChangeType(value, &found->second, 0, value->vt);
    }
    HRESULT Write(LPCOLESTR name, VARIANT* value) override {
        // The vector keeps the order of the writes, which the map, sorted by name, would lose.
        written.emplace_back(name, *value);
        values[name] = *value;
        return S_OK;
    }

    std::map<std::u16string, CComVariant> values;
    std::vector<std::pair<std::u16string, VARTYPE>> reads;
    std::vector<std::pair<std::u16string, CComVariant>> written;
};

// Gives the raw bytes of a value, for a REG_SZ with its two terminator bytes. A missing key or
// value gives a marker text instead, so a comparison fails with a readable message. The type is
// left untouched when the key is missing.
std::string RegistryBytes(const char16_t* key, const char16_t* name, DWORD* type = nullptr) {
    HKEY opened = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return "<no key>";
    DWORD size = 0, kind = 0;
    std::string bytes;
    // The first query passes no buffer and only learns the size; the second one fills the string
    // once it has that size.
    if (RegQueryValueEx(opened, name, nullptr, &kind, nullptr, &size) == ERROR_SUCCESS) {
        bytes.resize(size);
        RegQueryValueEx(opened, name, nullptr, &kind, reinterpret_cast<BYTE*>(bytes.data()), &size);
    } else {
        bytes = "<no value>";
    }
    RegCloseKey(opened);
    if (type)
        *type = kind;
    return bytes;
}

void SetRegistryValue(const char16_t* key, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY opened = nullptr;
    // An ASSERT in a helper returns from the helper only. The test that called it is marked as
    // failed but runs on.
    ASSERT_EQ(
        RegCreateKeyEx(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(opened, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(opened);
}

void SetText(const char16_t* name, const std::u16string& text) {
    // The size is in bytes and counts the terminator: "FromPreferences" has 15 units, so (15 + 1)
    // * 2 = 32 bytes.
    SetRegistryValue(kPreferencesKey, name, REG_SZ, text.c_str(),
                     DWORD((text.size() + 1) * sizeof(char16_t)));
}

void SetNumber(const char16_t* name, DWORD number) {
    SetRegistryValue(kPreferencesKey, name, REG_DWORD, &number, sizeof number);
}

// A record with these fields at their offsets.
std::string Record(std::uint32_t useDate, const std::string& prefix, const std::string& format,
                   std::uint16_t compression) {
    // The filler is not zero, so a load that relied on cleared padding after a text would show.
    // The layout is 4 bytes of date flag, 260 of prefix (4 to 263), 260 of format (264 to 523), 2
    // of compression and 2 left over, 528 in all. A text may have at most 259 bytes, or its
    // terminator runs into the next field.
    std::string record(528, '\x7F');
    std::memcpy(record.data(), &useDate, 4);
    std::memcpy(record.data() + 4, prefix.c_str(), prefix.size() + 1);
    std::memcpy(record.data() + 264, format.c_str(), format.size() + 1);
    std::memcpy(record.data() + 524, &compression, 2);
    return record;
}

// Adds the two persistence interfaces of the base fixture's object, which is already initialised
// there with the prefix "Image". A test that needs to load from a stream or a bag must call Fresh
// first, because an initialised object refuses both.
class Settings : public ScanFilerTest {
protected:
    void SetUp() override {
        ScanFilerTest::SetUp();
        // Removes the parent of both keys, so no test sees values that an earlier one saved.
        RegDeleteTree(HKEY_CURRENT_USER, u"Software\\VarnoLabs\\Dovrentis");
        ASSERT_EQ(filer->QueryInterface(&stream), S_OK);
        ASSERT_EQ(filer->QueryInterface(&bag), S_OK);
    }
    // A fresh object, not initialised.
    void Fresh() {
        // All four pointers belong to one object and are released together. One left behind would
        // keep the old object alive, and the tests would mix two objects.
        filer.Release();
        configure.Release();
        stream.Release();
        bag.Release();
        ASSERT_EQ(CScanFiler::CreateInstance(&filer), S_OK);
        filer->QueryInterface(&configure);
        filer->QueryInterface(&stream);
        filer->QueryInterface(&bag);
    }
    // Takes a pointer to a getter, so one helper serves each text property. The raw pointer p is
    // needed because the smart pointer's arrow cannot be combined with a member pointer.
    std::string Text(HRESULT (IConfigure::*get)(BSTR*)) {
        CComBSTR text;
        EXPECT_EQ((configure.p->*get)(&text), S_OK);
        return text.utf8();
    }
    LONG UseDate() {
        // No test expects -99, so a getter that returns S_OK without storing anything is caught.
        LONG value = -99;
        EXPECT_EQ(configure->get_UseDate(&value), S_OK);
        return value;
    }
    SHORT Compression() {
        SHORT value = -99;
        EXPECT_EQ(configure->get_Compression(&value), S_OK);
        return value;
    }
    CComPtr<IPersistStreamInit> stream;
    CComPtr<IPersistPropertyBag> bag;
};

TEST_F(Settings, APutMakesTheObjectDirtyOnlyWhenTheValueChanges) {
    EXPECT_EQ(stream->IsDirty(), S_FALSE) << "InitNew clears the dirty flag; the prefix was put unchanged";
    CComPtr<IStream> sink;
    // The function returns a stream with a reference already counted for the caller. Attach takes
    // that reference over, where an assignment would add a second one and leak.
    sink.Attach(SHOpenRegStream2(HKEY_CURRENT_USER, kStreamKey, u"Scratch", STGM_WRITE));
    ASSERT_EQ(stream->Save(sink, TRUE), S_OK);
    EXPECT_EQ(stream->IsDirty(), S_FALSE);
    struct Put {
        const char* what;
        HRESULT (*put)(IConfigure*);
        bool dirties;
    };
    // The order of the rows matters, since all of them act on one object: the first five repeat
    // the values it already has, the last five each change one. "image" differs from "Image" only
    // in case, so the comparison must be case-sensitive.
    const Put puts[] = {
        {"same prefix", [](IConfigure* c) { return c->put_FileNameBase(CComBSTR(u"Image")); }, false},
        {"same date flag", [](IConfigure* c) { return c->put_UseDate(0); }, false},
        {"same format", [](IConfigure* c) { return c->put_DateFormat(CComBSTR(u"%m-%d-%Y")); }, false},
        {"same compression", [](IConfigure* c) { return c->put_Compression(0); }, false},
        {"same display mode", [](IConfigure* c) { return c->put_DisplayMode(1); }, false},
        {"other prefix", [](IConfigure* c) { return c->put_FileNameBase(CComBSTR(u"image")); }, true},
        {"other date flag", [](IConfigure* c) { return c->put_UseDate(2); }, true},
        {"other format", [](IConfigure* c) { return c->put_DateFormat(CComBSTR(u"%Y")); }, true},
        {"other compression", [](IConfigure* c) { return c->put_Compression(40); }, true},
        {"other display mode", [](IConfigure* c) { return c->put_DisplayMode(0); }, true},
    };
    for (const Put& p : puts) {
        // Saving with TRUE clears the flag before each row, so a row cannot inherit the dirty
        // state of the one before.
        ASSERT_EQ(stream->Save(sink, TRUE), S_OK);
        EXPECT_EQ(p.put(configure), S_OK) << p.what;
        EXPECT_EQ(stream->IsDirty(), p.dirties ? S_OK : S_FALSE) << p.what;
    }
    LONG number = 0;
    SHORT small = 0;
    // Each getter must check its output pointer and report E_POINTER instead of writing through
    // null.
    EXPECT_EQ(configure->get_UseDate(nullptr), E_POINTER);
    EXPECT_EQ(configure->get_DateFormat(nullptr), E_POINTER);
    EXPECT_EQ(configure->get_FileNameBase(nullptr), E_POINTER);
    EXPECT_EQ(configure->get_DisplayMode(nullptr), E_POINTER);
    EXPECT_EQ(configure->get_Compression(nullptr), E_POINTER);
    // The values come from the last rows of the table, which put display mode 0 and compression
    // 40.
    EXPECT_EQ(configure->get_DisplayMode(&number), S_OK);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(configure->get_Compression(&small), S_OK);
    EXPECT_EQ(small, 40);
}

TEST_F(Settings, TheStreamRecordIs528BytesWithItsFieldsAtTheirOffsets) {
    ASSERT_EQ(configure->put_UseDate(1), S_OK);
    ASSERT_EQ(configure->put_FileNameBase(CComBSTR(u"Scan")), S_OK);
    ASSERT_EQ(configure->put_DateFormat(CComBSTR(u"%Y-%m-%d")), S_OK);
    ASSERT_EQ(configure->put_Compression(75), S_OK);
    ULARGE_INTEGER size{};
    ASSERT_EQ(stream->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 528u);
    {
        CComPtr<IStream> sink;
        // The enclosing block releases the stream before the value is read back through the
        // registry functions.
        sink.Attach(SHOpenRegStream2(HKEY_CURRENT_USER, kStreamKey, u"Record", STGM_WRITE));
        ASSERT_EQ(stream->Save(sink, FALSE), S_OK);
        EXPECT_EQ(stream->IsDirty(), S_OK) << "saved without clearing the dirty flag";
        ASSERT_EQ(sink->Commit(0), S_OK);
    }
    DWORD type = 0;
    const std::string bytes = RegistryBytes(kStreamKey, u"Record", &type);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    ASSERT_EQ(bytes.size(), 528u);
    // The number is little-endian. The length is passed to the string because a plain literal
    // would end at the first zero byte.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x00\x00\x00", 4));
    // Building the string from a pointer stops at the terminator, so this also proves that the
    // field holds a terminated 8-bit text and not UTF-16.
    EXPECT_EQ(std::string(bytes.c_str() + 4), "Scan");
    EXPECT_EQ(std::string(bytes.c_str() + 264), "%Y-%m-%d");
    // 75 is 0x4B, low byte first. The two bytes after it, 526 and 527, are not checked.
    EXPECT_EQ(bytes.substr(524, 2), std::string("\x4B\x00", 2));

    // Read back by a fresh object.
    Fresh();
    CComPtr<IStream> source;
    source.Attach(SHOpenRegStream2(HKEY_CURRENT_USER, kStreamKey, u"Record", STGM_READ));
    // Works only because Fresh ran before it: the fixture's first object would answer
    // E_UNEXPECTED.
    ASSERT_EQ(stream->Load(source), S_OK);
    EXPECT_EQ(UseDate(), 1);
    EXPECT_EQ(Text(&IConfigure::get_FileNameBase), "Scan");
    EXPECT_EQ(Text(&IConfigure::get_DateFormat), "%Y-%m-%d");
    EXPECT_EQ(Compression(), 75);
    EXPECT_EQ(stream->IsDirty(), S_FALSE);
}

TEST_F(Settings, AShortOrDamagedRecordLoadsDefaultsOrIsRefused) {
    struct LoadCase {
        const char* what;
        std::string bytes;
        HRESULT hr;
        const char* prefix;
        const char* format;
    };
    std::string unterminated = Record(0, "x", "%Y", 0);
    // Overwrites bytes 4 to 263, the whole prefix field, so no terminator is left in it. The
    // format at 264 stays intact, so the refusal can only come from the prefix.
    std::memset(unterminated.data() + 4, 'p', 260);
    // A stream that ends early is not an error: the texts it doesn't reach get their defaults, and
    // so do texts that are present but empty. Only a text without a terminator in its field is
    // refused.
    const LoadCase cases[] = {
        {"empty stream", "", S_OK, "Image", "%m-%d-%Y"},
        {"only the date flag", std::string("\x01\x00\x00\x00", 4), S_OK, "Image", "%m-%d-%Y"},
        {"empty texts", Record(0, "", "", 0), S_OK, "Image", "%m-%d-%Y"},
        {"a prefix that fills its field", unterminated, E_INVALIDARG, nullptr, nullptr},
    };
    for (const LoadCase& c : cases) {
        // Each row needs its own object, because a successful load sets the initialised flag and
        // the next load would be refused.
        Fresh();
        SetRegistryValue(kStreamKey, u"Raw", REG_BINARY, c.bytes.data(), DWORD(c.bytes.size()));
        CComPtr<IStream> source;
        source.Attach(SHOpenRegStream2(HKEY_CURRENT_USER, kStreamKey, u"Raw", STGM_READ));
        ASSERT_TRUE(source) << c.what;
        EXPECT_EQ(stream->Load(source), c.hr) << c.what;
        // The refused row has no expected texts, so what a failed load leaves in the object is not
        // pinned down here.
        if (c.prefix) {
            EXPECT_EQ(Text(&IConfigure::get_FileNameBase), c.prefix) << c.what;
            EXPECT_EQ(Text(&IConfigure::get_DateFormat), c.format) << c.what;
        }
    }
}

TEST_F(Settings, PersistSavesTheRecordAndThePreferencesValues) {
    ASSERT_EQ(configure->put_UseDate(1), S_OK);
    ASSERT_EQ(configure->put_FileNameBase(CComBSTR(u"Scan")), S_OK);
    ASSERT_EQ(configure->put_DateFormat(CComBSTR(u"%d-%m-%y")), S_OK);
    ASSERT_EQ(configure->put_Compression(30), S_OK);
    // The argument 1 saves to both places and 0 loads from them. A save also clears the dirty
    // flag.
    ASSERT_EQ(filer->Persist(1), S_OK);
    EXPECT_EQ(stream->IsDirty(), S_FALSE);
    const std::string record = RegistryBytes(kStreamKey, u"Properties");
    ASSERT_EQ(record.size(), 528u);
    EXPECT_EQ(std::string(record.c_str() + 4), "Scan");
    EXPECT_EQ(std::string(record.c_str() + 264), "%d-%m-%y");
    DWORD type = 0;
    const std::string prefix = RegistryBytes(kPreferencesKey, u"FileNameBase", &type);
    EXPECT_EQ(type, DWORD(REG_SZ));
    // Four units and the terminator make 5 * 2 = 10 bytes; the format below has 8 units, so (8 +
    // 1) * 2 = 18.
    EXPECT_EQ(prefix, std::string(reinterpret_cast<const char*>(u"Scan"), 10));
    EXPECT_EQ(RegistryBytes(kPreferencesKey, u"DateFormat", &type),
              std::string(reinterpret_cast<const char*>(u"%d-%m-%y"), 18));
    EXPECT_EQ(RegistryBytes(kPreferencesKey, u"UseDate", &type), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(type, DWORD(REG_DWORD));
    // 30 is 0x1E. The 16-bit compression is widened to a four-byte REG_DWORD here, although the
    // record keeps it in two bytes.
    EXPECT_EQ(RegistryBytes(kPreferencesKey, u"Compression", &type), std::string("\x1E\x00\x00\x00", 4));
    EXPECT_EQ(type, DWORD(REG_DWORD));
}

TEST_F(Settings, PersistLoadTakesTheRecordAndThenThePreferencesValues) {
    const std::string record = Record(1, "FromRecord", "%Y", 12);
    SetRegistryValue(kStreamKey, u"Properties", REG_BINARY, record.data(), DWORD(record.size()));
    // Without a Preferences key the record stands, although the object was initialised.
    ASSERT_EQ(filer->Persist(0), S_OK);
    EXPECT_EQ(Text(&IConfigure::get_FileNameBase), "FromRecord");
    EXPECT_EQ(Text(&IConfigure::get_DateFormat), "%Y");
    EXPECT_EQ(UseDate(), 1);
    EXPECT_EQ(Compression(), 12);
    // With the key, its values take over and a missing one gives its default.
    SetText(u"FileNameBase", u"FromPreferences");
    SetNumber(u"Compression", 90);
    ASSERT_EQ(filer->Persist(0), S_OK);
    EXPECT_EQ(Text(&IConfigure::get_FileNameBase), "FromPreferences");
    // The record says "%Y" and date flag 1, but neither value is under the Preferences key. Once
    // that key exists, a missing value falls back to its default and not to the record.
    EXPECT_EQ(Text(&IConfigure::get_DateFormat), "%m-%d-%Y");
    EXPECT_EQ(UseDate(), 0);
    EXPECT_EQ(Compression(), 90);
    // A value that the object cannot take fails the load; the record read before it stands.
    SetText(u"DateFormat", std::u16string(260, u'f'));
    // 260 characters and a terminator need 261 bytes, one more than the record's text field holds.
    // The prefix goes back from "FromPreferences" to "FromRecord", which shows that the record was
    // loaded anew and that no Preferences text was applied after it.
    EXPECT_EQ(filer->Persist(0), E_INVALIDARG);
    EXPECT_EQ(Text(&IConfigure::get_FileNameBase), "FromRecord");
    EXPECT_EQ(Text(&IConfigure::get_DateFormat), "%Y");
}

TEST_F(Settings, TheBagIsWrittenAndReadWithItsOwnTypes) {
    NotingBag out;
    ASSERT_EQ(configure->put_UseDate(1), S_OK);
    ASSERT_EQ(configure->put_Compression(55), S_OK);
    ASSERT_EQ(configure->put_DisplayMode(0), S_OK);
    // The second argument says whether to clear the dirty flag, so the object must still be dirty
    // after this save and clean after the later one with TRUE.
    ASSERT_EQ(bag->Save(&out, FALSE, TRUE), S_OK);
    EXPECT_EQ(stream->IsDirty(), S_OK);
    // The order is checked as well as the types, because the entries are compared by index.
    const std::pair<const char16_t*, VARTYPE> expected[] = {{u"UseDate", VT_I4},
                                                            {u"DisplayMode", VT_BOOL},
                                                            {u"Compression", VT_I2},
                                                            {u"DateFormat", VT_BSTR},
                                                            {u"FileNameBase", VT_BSTR}};
    ASSERT_EQ(out.written.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(out.written[i].first, expected[i].first);
        EXPECT_EQ(out.written[i].second.vt, expected[i].second) << i;
    }
    EXPECT_EQ(out.written[0].second.lVal, 1);
    // The object's display mode was put to 0 above, so TRUE here cannot come from the property.
    EXPECT_EQ(out.written[1].second.boolVal, VARIANT_TRUE) << "DisplayMode is always written TRUE";
    EXPECT_EQ(out.written[2].second.iVal, 55);
    EXPECT_EQ(bag->Save(&out, TRUE, TRUE), S_OK);
    EXPECT_EQ(stream->IsDirty(), S_FALSE);

    // A bag load asks for its types, stores TRUE as -1 and DisplayMode as 1, and keeps the flags.
    Fresh();
    NotingBag in;
    // The variants deliberately don't all match the types asked for: 7 is stored as an int and
    // must arrive as VT_I2 through the bag's conversion. DateFormat is left out to make one read
    // fail.
    in.values[u"UseDate"] = CComVariant(true);
    in.values[u"DisplayMode"] = CComVariant(false);
    in.values[u"Compression"] = CComVariant(7);
    in.values[u"FileNameBase"] = CComVariant(u"Bagged");
    ASSERT_EQ(bag->Load(&in, nullptr), S_OK);
    // The date flag is written as VT_I4 but asked for as VT_BOOL, so a number other than 0 or -1
    // does not survive a round trip through a bag. The failed DateFormat read counts among the
    // five and doesn't stop the one after it.
    const std::pair<const char16_t*, VARTYPE> asked[] = {{u"UseDate", VT_BOOL},
                                                         {u"DisplayMode", VT_BOOL},
                                                         {u"Compression", VT_I2},
                                                         {u"DateFormat", VT_BSTR},
                                                         {u"FileNameBase", VT_BSTR}};
    ASSERT_EQ(in.reads.size(), std::size(asked));
    for (std::size_t i = 0; i < std::size(asked); ++i) {
        EXPECT_EQ(in.reads[i].first, asked[i].first);
        EXPECT_EQ(in.reads[i].second, asked[i].second) << i;
    }
    // VARIANT_TRUE is -1, and the load stores it as it is instead of turning it into 1.
    EXPECT_EQ(UseDate(), -1);
    LONG mode = 0;
    EXPECT_EQ(configure->get_DisplayMode(&mode), S_OK);
    // The bag held FALSE for the display mode, yet the property reads 1: the value is asked for
    // but not applied.
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(Compression(), 7);
    EXPECT_EQ(Text(&IConfigure::get_FileNameBase), "Bagged");
    EXPECT_EQ(Text(&IConfigure::get_DateFormat), "%m-%d-%Y") << "a failed read keeps the default";
    EXPECT_EQ(stream->IsDirty(), S_OK) << "a bag load leaves the dirty flag";
    // The second load and the InitNew after it both succeed on the same object, where a stream
    // load would have made each of them fail with E_UNEXPECTED.
    EXPECT_EQ(bag->Load(&in, nullptr), S_OK) << "a bag load does not set the initialised flag";
    EXPECT_EQ(stream->InitNew(), S_OK);
}

TEST_F(Settings, OnceInitialisedTheLoadsAndInitNewAreRefusedUntilPersistLoads) {
    // The fixture's object is initialised by InitNew.
    NotingBag in;
    CComPtr<IStream> source;
    // A real, empty stream is opened so that the refusal below can only come from the initialised
    // flag and not from a null pointer.
    source.Attach(SHOpenRegStream2(HKEY_CURRENT_USER, kStreamKey, u"Empty", STGM_READWRITE));
    EXPECT_EQ(stream->InitNew(), E_UNEXPECTED);
    EXPECT_EQ(bag->InitNew(), E_UNEXPECTED);
    EXPECT_EQ(stream->Load(source), E_UNEXPECTED);
    EXPECT_EQ(bag->Load(&in, nullptr), E_UNEXPECTED);
    // The refusal must come before the bag is touched, so no property was asked for.
    EXPECT_TRUE(in.reads.empty());
    ASSERT_EQ(filer->Persist(0), S_OK);
    EXPECT_EQ(stream->InitNew(), E_UNEXPECTED) << "Persist loaded the record";
    Fresh();
    // The null check fails without setting the flag, which is why the next load on the same object
    // is still accepted.
    EXPECT_EQ(stream->Load(nullptr), E_POINTER);
    // Loading an empty stream gives only defaults but counts as initialising, so the repeated load
    // is refused.
    EXPECT_EQ(stream->Load(source), S_OK);
    EXPECT_EQ(stream->Load(source), E_UNEXPECTED);
}

TEST_F(Settings, ClassIdErrorInfoAndTheSettingsWindow) {
    CLSID clsid{};
    // A null pointer gives E_FAIL here, unlike the property getters, which give E_POINTER.
    EXPECT_EQ(stream->GetClassID(nullptr), E_FAIL);
    EXPECT_EQ(bag->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ScanFiler);
    CComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(filer->QueryInterface(&support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IScanFiler), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IConfigure), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IPersistStreamInit), S_FALSE);
    // A zero window is rejected as an argument first; with a non-zero one the call gets as far as
    // E_NOTIMPL.
    EXPECT_EQ(filer->ShowSettings(0), E_INVALIDARG);
    EXPECT_EQ(filer->ShowSettings(0x1234), E_NOTIMPL);
}

} // namespace
} // namespace zephrani::testing
