/*
 * Exercises compound files from the outside: the tests write files through the fixture, reopen
 * them through the storage calls, and compare the bytes and result codes. Some files are damaged
 * byte by byte first, to pin down which code each kind of damage yields. Others check that a file
 * stays unchanged without Commit, that saved files are private to their owner, and which access
 * modes are accepted. Each test works on paths from tempPath.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "storage_fixture.h"

namespace tessaly::storage::testing {
namespace {

// Returns the code instead of asserting, so that tests can expect a refusal as well as a success.
HRESULT openForReading(const std::string& path, CComPtr<IStorage>& storage) {
    return StgOpenStorage(ole(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                          &storage);
}

// The parameter is the length of the stream in bytes.
class RoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RoundTrip, WrittenAndReadBack) {
    const std::string path = tempPath("round-trip.dat");
    const std::string text = documentText(GetParam());
    writeDocfile(path, documentClass, {{"CONTENTS", text}});

    EXPECT_EQ(StgIsStorageFile(ole(path).c_str()), S_OK);
    CLSID clsid{};
    EXPECT_EQ(GetClassFile(ole(path).c_str(), &clsid), S_OK);
    EXPECT_EQ(clsid, documentClass);

    CComPtr<IStorage> storage;
    ASSERT_EQ(openForReading(path, storage), S_OK);
    STATSTG stat{};
    ASSERT_EQ(storage->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.clsid, documentClass);
    CComPtr<IStream> stream;
    // The stream was written as CONTENTS; opening it in lower case shows that the lookup ignores
    // the case of a to z.
    ASSERT_EQ(storage->OpenStream(u"contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
    EXPECT_EQ(readStream(stream), text);
}

// The sizes lie on both sides of the 4096-byte limit: 100 and 4095 are stored in the mini stream,
// 4096 and 100000 in ordinary sectors.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, ::testing::Values(100, 4095, 4096, 100000));

// Each case changes a copy of one good file, so the expected code comes from that single damage.
TEST(CompoundFile, DamagedFilesAreRefusedWithTheirCode) {
    const std::string good = tempPath("good.dat");
    writeDocfile(good, documentClass, {{"CONTENTS", documentText(20000)}});
    const std::string bytes = readBytes(good);

    std::string badByteOrder = bytes, oldVersion = bytes, newVersion = bytes, badSectorSize = bytes;
    // These are header fields stored in little-endian order, and changing the low byte is enough.
    // The sector size is a power of two: 10 claims 1024 bytes where 512 needs 9.
    badByteOrder[0x1C] = 0x00;
    oldVersion[0x1A] = 2;
    newVersion[0x1A] = 5;
    badSectorSize[0x1E] = 10;
    std::string badDirectory = bytes;
    // Reads the low two bytes of the sector number, enough for a file this small. The casts stop a
    // byte of 0x80 or more from being taken as negative.
    const auto firstDirectorySector =
        static_cast<unsigned char>(bytes[0x30]) | static_cast<unsigned char>(bytes[0x31]) << 8;
    // The header fills the first 512 bytes, so sector n starts at 512 + n * 512; sector 2, for
    // example, starts at 1536.
    for (std::size_t i = 0; i < 512; ++i)
        badDirectory[512 + firstDirectorySector * 512 + i] = '\xFF';
    std::string hugeStream = bytes;
    // A directory entry takes 128 bytes, so a sector holds four. The bytes read as 0x7FFFFFFF, or
    // 2147483647, far more than the file contains. Four bytes replace four, so nothing after them
    // shifts.
    for (std::size_t entry = 0; entry < 4; ++entry) // every entry's stream size: 2 GiB
        hugeStream.replace(512 + firstDirectorySector * 512 + entry * 128 + 0x78, 4, "\xFF\xFF\xFF\x7F");
    std::string badFat = bytes;
    const auto firstFatSector =
        static_cast<unsigned char>(bytes[0x4C]) | static_cast<unsigned char>(bytes[0x4D]) << 8;
    // Each four-byte table entry becomes 0x07070707, or 117901063, a sector number far beyond the
    // end of the file.
    for (std::size_t i = 0; i < 512; ++i)
        badFat[512 + firstFatSector * 512 + i] = '\x07';

    // isStorage is the answer of StgIsStorageFile and open that of StgOpenStorage. The first is
    // S_OK whenever the signature is there, even for a file that cannot be opened: the first 100
    // bytes of a good file pass it, though they are too few for the 512-byte header.
    const struct {
        const char* title;
        std::string bytes;
        HRESULT isStorage, open;
    } cases[] = {
        {"plain XML", "<?xml version=\"1.0\"?><casperon version=\"8.3.0\"/>", S_FALSE,
         STG_E_FILEALREADYEXISTS},
        {"empty file", "", S_FALSE, STG_E_FILEALREADYEXISTS},
        {"only the signature", bytes.substr(0, 100), S_OK, STG_E_INVALIDHEADER},
        {"damaged byte order", badByteOrder, S_OK, STG_E_INVALIDHEADER},
        {"damaged sector size", badSectorSize, S_OK, STG_E_INVALIDHEADER},
        {"older format version", oldVersion, S_OK, STG_E_OLDFORMAT},
        {"newer format version", newVersion, S_OK, STG_E_OLDDLL},
        {"truncated after the header", bytes.substr(0, 1024), S_OK, STG_E_DOCFILECORRUPT},
        {"truncated in the stream", bytes.substr(0, bytes.size() / 2), S_OK, STG_E_DOCFILECORRUPT},
        {"damaged directory", badDirectory, S_OK, STG_E_DOCFILECORRUPT},
        {"damaged allocation table", badFat, S_OK, STG_E_DOCFILECORRUPT},
        {"stream sizes beyond the file", hugeStream, S_OK, STG_E_DOCFILECORRUPT},
    };
    for (const auto& c : cases) {
        const std::string path = tempPath("damaged.dat");
        writeBytes(path, c.bytes);
        EXPECT_EQ(StgIsStorageFile(ole(path).c_str()), c.isStorage) << c.title;
        CComPtr<IStorage> storage;
        EXPECT_EQ(openForReading(path, storage), c.open) << c.title;
        // A refusal must hand out no object, and the next check makes sure that it left the file's
        // bytes alone.
        EXPECT_FALSE(storage) << c.title;
        EXPECT_EQ(readBytes(path), c.bytes) << c.title;
    }
}

TEST(CompoundFile, MissingFilesAndFolders) {
    CComPtr<IStorage> storage;
    // The first path lacks only the file, the second its folder as well, and the two must give
    // different codes.
    const std::string missing = tempPath("missing.dat"), noFolder = tempPath("no-folder/x.dat");
    EXPECT_EQ(openForReading(missing, storage), STG_E_FILENOTFOUND);
    EXPECT_EQ(openForReading(noFolder, storage), STG_E_PATHNOTFOUND);
    EXPECT_EQ(StgIsStorageFile(ole(missing).c_str()), STG_E_FILENOTFOUND);
    EXPECT_EQ(StgCreateDocfile(ole(noFolder).c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                               &storage),
              STG_E_PATHNOTFOUND);
    CLSID clsid{};
    // GetClassFile reports with moniker codes (MK_E) where the storage calls use STG_E: one for a
    // file that cannot be opened, another for a file that is no compound file.
    EXPECT_EQ(GetClassFile(ole(missing).c_str(), &clsid), MK_E_CANTOPENFILE);
    const std::string plain = tempPath("plain.xml");
    writeBytes(plain, "<casperon/>");
    EXPECT_EQ(GetClassFile(ole(plain).c_str(), &clsid), MK_E_INVALIDEXTENSION);
    EXPECT_EQ(StgIsStorageFile(u""), STG_E_INVALIDNAME);
}

TEST(CompoundFile, NothingChangesWithoutCommit) {
    const std::string path = tempPath("kept.dat");
    writeDocfile(path, documentClass, {{"CONTENTS", "old"}});
    const std::string before = readBytes(path);
    {
        CComPtr<IStorage> storage;
        // STGM_CREATE allows the existing file to be replaced, but the replacement is built in
        // memory.
        ASSERT_EQ(StgCreateDocfile(ole(path).c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                                   &storage),
                  S_OK);
        CComPtr<IStream> stream;
        ASSERT_EQ(storage->CreateStream(u"CONTENTS", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0,
                                        &stream),
                  S_OK);
        ASSERT_EQ(stream->Write("new", 3, nullptr), S_OK);
    }
    // The stream and the storage were released at the end of the block without a Commit, so the
    // old bytes must still be there.
    EXPECT_EQ(readBytes(path), before);
    CComPtr<IStorage> again;
    // Without STGM_CREATE an existing file is not replaced.
    EXPECT_EQ(StgCreateDocfile(ole(path).c_str(), STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &again),
              STG_E_FILEALREADYEXISTS);
}

TEST(CompoundFile, SavedFilesAreOwnerOnly) {
    const std::string path = tempPath("private.dat");
    writeDocfile(path, documentClass, {{"CONTENTS", "x"}});
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits. 0600 lets the owner read and write and gives group and
    // others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(CompoundFile, StreamAndStorageModes) {
    const std::string path = tempPath("modes.dat");
    writeDocfile(path, documentClass, {{"CONTENTS", "text"}});
    CComPtr<IStorage> reading;
    ASSERT_EQ(openForReading(path, reading), S_OK);
    CComPtr<IStream> stream;
    // A refused call leaves the pointer null, so the same variable can serve the next attempt.
    EXPECT_EQ(reading->OpenStream(u"OTHER", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream),
              STG_E_FILENOTFOUND);
    // A storage may be opened with STGM_SHARE_DENY_WRITE, but a stream inside it accepts exclusive
    // sharing only.
    EXPECT_EQ(reading->OpenStream(u"CONTENTS", nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, 0, &stream),
              STG_E_INVALIDFLAG);
    // The storage was opened for reading, so writing through it is refused at every step, whether
    // by stream, class id or Commit.
    EXPECT_EQ(reading->OpenStream(u"CONTENTS", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stream),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(reading->CreateStream(u"NEW", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0, &stream),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(reading->SetClass(CLSID_NULL), STG_E_ACCESSDENIED);
    EXPECT_EQ(reading->Commit(STGC_DEFAULT), STG_E_ACCESSDENIED);
    ASSERT_EQ(reading->OpenStream(u"CONTENTS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
    CComPtr<IStream> second;
    // The first stream is still held, and an element can be open only once at a time.
    EXPECT_EQ(reading->OpenStream(u"CONTENTS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &second),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
    LARGE_INTEGER back{};
    back.QuadPart = -1;
    // One byte before the start would be position -1, which is refused.
    EXPECT_EQ(stream->Seek(back, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    back.QuadPart = -2;
    ULARGE_INTEGER at{};
    // The text has 4 bytes, so 2 back from the end is position 2, and reading on from there gives
    // the last two.
    EXPECT_EQ(stream->Seek(back, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 2u);
    EXPECT_EQ(readStream(stream), "xt");

    CComPtr<IStorage> writing;
    ASSERT_EQ(StgCreateDocfile(ole(tempPath("names.dat")).c_str(),
                               STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &writing),
              S_OK);
    // The names are empty, contain one of the four forbidden characters, or, in the last case,
    // have 32 characters, one over the limit.
    for (const char16_t* bad : {u"", u"a/b", u"a\\b", u"a:b", u"a!b", u"12345678901234567890123456789012"}) {
        CComPtr<IStream> s;
        EXPECT_EQ(writing->CreateStream(bad, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0, &s),
                  STG_E_INVALIDNAME);
    }
    CComPtr<IStream> s;
    EXPECT_EQ(writing->CreateStream(u"CONTENTS", STGM_SHARE_DENY_WRITE | STGM_WRITE, 0, 0, &s),
              STG_E_INVALIDFLAG);
    CComPtr<IStorage> refused;
    // Opening an existing file works for reading only, while creating one needs write access; each
    // call refuses the other's mode.
    EXPECT_EQ(StgOpenStorage(ole(path).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                             &refused),
              STG_E_INVALIDFLAG);
    EXPECT_EQ(StgCreateDocfile(ole(path).c_str(), STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &refused),
              STG_E_INVALIDFLAG);
}

} // namespace
} // namespace tessaly::storage::testing
