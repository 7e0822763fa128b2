// Fuzz target: the data file, any bytes as a file that the document's loader and the collection reader open
// as a compound file: its recognition, the class of its root, and its stream "CONTENTS" read whole, twice.
// Every answer is S_OK or a failure; the three ways of looking at the file agree, and the stream gives
// exactly the bytes its size says.
#include <filesystem>
#include <fstream>
#include <string>

#include "com/combstr.h"
#include "com/comptr.h"
#include "os/folders.h"
#include "storage/compound_file.h"
#include "support/target.h"

namespace {

// The stream read to its end in chunks of a size that varies with the input.
std::string ReadAll(IStream* stream, ULONG chunk) {
    std::string bytes;
    std::string buffer(chunk, '\0');
    for (;;) {
        ULONG got = 0;
        const HRESULT hr = stream->Read(buffer.data(), chunk, &got);
        FUZZ_CHECK(hr == S_OK || hr == S_FALSE, "a stream read failed");
        FUZZ_CHECK(got <= chunk, "a read gave more than asked");
        bytes.append(buffer.data(), got);
        if (got == 0)
            return bytes;
    }
}

void ReadContents(IStorage* storage, ULONG chunk) {
    CComPtr<IStream> stream;
    const HRESULT hr =
        storage->OpenStream(CComBSTR(u"CONTENTS"), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    FUZZ_CHECK(hr == S_OK || (FAILED(hr) && !stream), "opening CONTENTS");
    if (!stream)
        return;
    CComPtr<IStream> second;
    FUZZ_CHECK(FAILED(storage->OpenStream(CComBSTR(u"CONTENTS"), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                          &second)),
               "an exclusive stream opened twice");
    STATSTG stat{};
    FUZZ_CHECK(stream->Stat(&stat, STATFLAG_NONAME) == S_OK, "Stat of CONTENTS");
    const std::string first = ReadAll(stream, chunk);
    FUZZ_CHECK(first.size() == stat.cbSize.QuadPart, "CONTENTS is not as long as its size");
    ULARGE_INTEGER position{};
    FUZZ_CHECK(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, &position) == S_OK && position.QuadPart == 0,
               "seek to the start");
    FUZZ_CHECK(ReadAll(stream, 4096) == first, "CONTENTS read again differs");
}

} // namespace

// Whole stacks for every allocation, so that the leak checker knows libgsf's own leaks (which have no frame
// pointers) by their function, and no list of the suppressed ones (the test would read it as a report).
// Visible to the sanitizers' shared runtime (gcc's), which looks for it among the program's dynamic symbols.
extern "C" [[gnu::visibility("default")]] const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:print_suppressions=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tessaly::os::PrivateTempFolder folder;
    const std::filesystem::path path = folder.path() / "XbTool.dat";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const CComBSTR name(path.string());

    const HRESULT recognised = StgIsStorageFile(name);
    FUZZ_CHECK(recognised == S_OK || recognised == S_FALSE, "StgIsStorageFile");
    CLSID fileClass{};
    const HRESULT classed = GetClassFile(name, &fileClass);
    FUZZ_CHECK(classed == S_OK || FAILED(classed), "GetClassFile");
    FUZZ_CHECK((recognised == S_FALSE) == (classed == MK_E_INVALIDEXTENSION),
               "recognition and class disagree");

    CComPtr<IStorage> storage;
    const HRESULT opened =
        StgOpenStorage(name, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage);
    FUZZ_CHECK(opened == S_OK || (FAILED(opened) && !storage), "StgOpenStorage");
    FUZZ_CHECK(recognised == S_OK || opened == STG_E_FILEALREADYEXISTS,
               "no compound file, but not refused as such");
    FUZZ_CHECK((opened == S_OK) == (classed == S_OK), "opening and the class disagree");
    if (!storage)
        return 0;
    STATSTG stat{};
    FUZZ_CHECK(storage->Stat(&stat, STATFLAG_NONAME) == S_OK && stat.type == STGTY_STORAGE,
               "Stat of the root");
    FUZZ_CHECK(IsEqualGUID(stat.clsid, fileClass), "the root's class differs from the file's");
    ReadContents(storage, 1 + (size % 700));
    return 0;
}
