/*
 * Converts between the bytes of a compound file and a class id with a list of named streams, using
 * libgsf on memory buffers. Reading checks the signature and header first, then lets libgsf walk
 * the root and copies out each stream. Damage that libgsf only logs is caught by a counter for the
 * current thread and turns the result into an error. Writing builds the whole file in memory and
 * passes it to a callback once.
 */
#include "docfile.h"

#include <cstring>
#include <memory>
#include <mutex>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include "storage_error.h"

namespace tessaly::storage {
namespace {

constexpr std::string_view signature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
constexpr std::size_t headerSize = 512;

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

// Owns the error that a GLib call leaves behind; the pointer must be null when its address is
// passed in.
struct ErrorPtr {
    GError* error = nullptr;
    ~ErrorPtr() {
        if (error)
            g_error_free(error);
    }
    std::string text() const { return error ? error->message : "unknown error"; }
};

// libgsf reports some damage only as a warning and goes on without the damaged entry. While a file is read on
// a thread, its warnings are counted there instead of printed, and any of them makes the file corrupt.
thread_local int* complaints = nullptr;

void countComplaint(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    // The handler serves the whole process, so a warning on a thread that is not reading a file
    // goes the usual way to the log.
    if (complaints)
        ++*complaints;
    else
        g_log_default_handler(domain, level, message, data);
}

void initialiseGsf() {
    static std::once_flag once;
    // gsf_init and the handlers are needed once per process, whichever thread reads or writes
    // first.
    std::call_once(once, [] {
        gsf_init();
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
        for (const char* domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(domain, levels, countComplaint, nullptr);
    });
}

// Directs the thread's warnings to its own member while it lives, so it must not be copied. Only
// one may exist per thread at a time: the end of an inner one would switch off counting for the
// outer.
class ComplaintCount {
public:
    ComplaintCount() { complaints = &count_; }
    ~ComplaintCount() { complaints = nullptr; }
    ComplaintCount(const ComplaintCount&) = delete;
    ComplaintCount& operator=(const ComplaintCount&) = delete;
    int count() const { return count_; }

private:
    int count_ = 0;
};

std::uint16_t word(std::string_view bytes, std::size_t at) {
    // Little-endian, so FE FF reads as 0xFFFE. The casts to unsigned char stop bytes above 0x7F
    // from being sign-extended. The caller ensures that at + 1 is within the bytes.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The fields of the header that every reader relies on: byte order, format version, sector sizes.
void checkHeader(std::string_view bytes) {
    if (bytes.size() < headerSize)
        throw StorageError(STG_E_INVALIDHEADER, "compound file shorter than its header");
    const auto major = word(bytes, 0x1A), byteOrder = word(bytes, 0x1C), sectorShift = word(bytes, 0x1E),
               miniShift = word(bytes, 0x20);
    if (byteOrder != 0xFFFE)
        throw StorageError(STG_E_INVALIDHEADER, "damaged compound file header");
    // The version is judged before the sector sizes, so a file of another version gets its own
    // code and not that of a damaged header.
    if (major < 3)
        throw StorageError(STG_E_OLDFORMAT, "compound file of an older format version");
    if (major > 4)
        throw StorageError(STG_E_OLDDLL, "compound file of a newer format version");
    // The sizes are powers of two: 9 means 512-byte sectors in version 3, 12 means 4096 in version
    // 4, and 6 means 64-byte mini sectors in both.
    if (miniShift != 6 || sectorShift != (major == 3 ? 9 : 12))
        throw StorageError(STG_E_INVALIDHEADER, "damaged compound file header");
}

// The first three fields are stored little-endian and Data4 as it stands, so a Data1 of 0x11223344
// becomes 44 33 22 11. fromBytes is the exact inverse.
void toBytes(const CLSID& clsid, guint8 out[16]) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<guint8>(clsid.Data1 >> (8 * i));
    out[4] = static_cast<guint8>(clsid.Data2);
    out[5] = static_cast<guint8>(clsid.Data2 >> 8);
    out[6] = static_cast<guint8>(clsid.Data3);
    out[7] = static_cast<guint8>(clsid.Data3 >> 8);
    std::memcpy(out + 8, clsid.Data4, 8);
}

CLSID fromBytes(const guint8 in[16]) {
    CLSID clsid;
    // Widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    clsid.Data1 = std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
                  std::uint32_t(in[3]) << 24;
    clsid.Data2 = static_cast<std::uint16_t>(in[4] | in[5] << 8);
    clsid.Data3 = static_cast<std::uint16_t>(in[6] | in[7] << 8);
    std::memcpy(clsid.Data4, in + 8, 8);
    return clsid;
}

[[noreturn]] void corrupt(const std::string& what) {
    throw StorageError(STG_E_DOCFILECORRUPT, "damaged compound file: " + what);
}

} // namespace

bool hasDocfileSignature(std::string_view bytes) {
    // substr shortens itself for input under 8 bytes, which then simply compares unequal.
    return bytes.substr(0, signature.size()) == signature;
}

DocfileContents readDocfile(std::string_view bytes) {
    if (!hasDocfileSignature(bytes))
        throw StorageError(STG_E_FILEALREADYEXISTS, "not a compound file");
    checkHeader(bytes);
    initialiseGsf();
    // Must exist before the first libgsf call on the file, or warnings from opening it would go
    // uncounted.
    const ComplaintCount complaintsWhileReading;
    // FALSE means that libgsf neither copies nor frees the buffer, so bytes must outlive input and
    // root. The streams returned are copies.
    GPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                              static_cast<gsf_off_t>(bytes.size()), FALSE));
    ErrorPtr error;
    GPtr<GsfInfile> root(gsf_infile_msole_new(input.get(), &error.error));
    if (!root)
        corrupt(error.text());
    DocfileContents contents;
    guint8 clsid[16] = {};
    if (!gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(root.get()), clsid))
        corrupt("no root class id");
    contents.clsid = fromBytes(clsid);
    const int count = gsf_infile_num_children(root.get());
    for (int i = 0; i < count; ++i) {
        GPtr<GsfInput> child(gsf_infile_child_by_index(root.get(), i));
        if (!child)
            corrupt("unreadable directory entry");
        // Children of a compound file are all of the infile type, so the type alone decides
        // nothing: libgsf answers -1 children for a stream and 0 or more for a storage.
        if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0)
            continue; // a storage below the root
        const gsf_off_t size = gsf_input_size(child.get());
        // A damaged size field could ask for a huge allocation, and no stream can be larger than
        // the file that holds it.
        if (size < 0 || static_cast<std::size_t>(size) > bytes.size())
            corrupt(std::string("stream larger than the file: ") + gsf_input_name(child.get()));
        std::string data(static_cast<std::size_t>(size), '\0');
        // An empty stream is kept without a read, since there is nothing to fetch.
        if (size > 0 && !gsf_input_read(child.get(), size, reinterpret_cast<guint8*>(data.data())))
            corrupt(std::string("unreadable stream ") + gsf_input_name(child.get()));
        contents.streams.emplace_back(gsf_input_name(child.get()), std::move(data));
    }
    // Checked last, because reading a stream can raise warnings as well as opening the file.
    if (complaintsWhileReading.count() > 0)
        corrupt("damaged directory entries");
    return contents;
}

void writeDocfile(const CLSID& clsid, const std::vector<StreamBytes>& streams,
                  const std::function<void(std::string_view)>& write) {
    initialiseGsf();
    GPtr<GsfOutput> sink(gsf_output_memory_new());
    // Sectors of 512 and mini sectors of 64 bytes are the version 3 sizes that checkHeader
    // accepts.
    GPtr<GsfOutfile> root(gsf_outfile_msole_new_full(sink.get(), 512, 64));
    guint8 id[16];
    toBytes(clsid, id);
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root.get()), id);
    for (const auto& [name, data] : streams) {
        GPtr<GsfOutput> child(gsf_outfile_new_child(root.get(), name.c_str(), FALSE));
        // Each stream has to be closed before the root is, and a failure at any of the three steps
        // abandons the whole file before the callback has seen a byte.
        if (!child ||
            !gsf_output_write(child.get(), data.size(), reinterpret_cast<const guint8*>(data.data())) ||
            !gsf_output_close(child.get()))
            throw StorageError(STG_E_CANTSAVE, "cannot write the stream " + name);
    }
    // Closing the root completes the file with its directory and sector tables, so the sink may
    // only be read afterwards.
    if (!gsf_output_close(GSF_OUTPUT(root.get())))
        throw StorageError(STG_E_CANTSAVE, "cannot write the compound file");
    const auto* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
    const auto size = gsf_output_size(sink.get());
    // The view points into memory owned by sink, so the callback has to use or copy the bytes
    // before it returns.
    write(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)));
}

} // namespace tessaly::storage
