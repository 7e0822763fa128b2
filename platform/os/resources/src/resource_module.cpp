/*
 * Reads compiled resources out of a section of a 64-bit ELF file and finds them by type, name and
 * language. Opening a module reads the section into memory, the constructor checks it and builds
 * an index of offsets, and lookups return views into that memory. Modules are shared through a
 * process-wide cache that notices when the file has changed. Separate helpers find the file that a
 * code or data address was loaded from.
 */
#include "os/resource_module.h"

#include <cstring>
#include <map>
#include <mutex>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/resource_error.h"
#include "os/resource_format.h"

namespace tessaly::os {
namespace {

// Owns the descriptor. A failed open leaves fd_ negative and size_ at 0, so callers test isOpen
// before they trust the size.
class File {
public:
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat info {};
        if (fd_ >= 0 && ::fstat(fd_, &info) == 0)
            size_ = static_cast<std::uint64_t>(info.st_size);
    }
    ~File() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice, the second time perhaps after the number was
    // reused for another file.
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Exactly size bytes at offset, or nothing (also when the file is shorter).
    std::optional<std::string> read(std::uint64_t offset, std::uint64_t size) const {
        // Compared by subtraction because offset + size comes from file fields and could wrap
        // around. This also limits the allocation below to the size of the file.
        if (offset > size_ || size > size_ - offset)
            return std::nullopt;
        std::string out(size, '\0');
        std::size_t done = 0;
        while (done < size) {
            // pread may deliver less than asked, so the loop goes on from where it stopped. A file
            // that shrank after fstat gives 0 here and ends the read without a result.
            const ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
            if (n <= 0)
                return std::nullopt;
            done += static_cast<std::size_t>(n);
        }
        return out;
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

// Copies the value out because file structures can lie at unaligned positions. T must be trivially
// copyable, and the caller has to check the bounds first.
template <class T>
T readAs(std::string_view bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

[[noreturn]] void badFormat(const std::string& path, const char* why) {
    throw ResourceError(RESOURCE_E_BADFORMAT, path + ": " + why);
}

// The bytes of the resource section, empty when the module has none.
std::string readSection(const std::string& path, const File& file) {
    const auto ident = file.read(0, sizeof(Elf64_Ehdr));
    if (!ident || std::memcmp(ident->data(), ELFMAG, SELFMAG) != 0)
        badFormat(path, "not a module file");
    // The structures are copied from the file without byte swapping, so their width and byte order
    // must match what the code expects.
    if ((*ident)[EI_CLASS] != ELFCLASS64 || (*ident)[EI_DATA] != ELFDATA2LSB)
        badFormat(path, "not a 64-bit little-endian module");
    const auto header = readAs<Elf64_Ehdr>(*ident, 0);
    // Entries are indexed by sizeof(Elf64_Shdr), so a different stored entry size would put each
    // later header in the wrong place. The name table's index must be inside the table because it
    // is used before the loop.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
        header.e_shstrndx >= header.e_shnum)
        badFormat(path, "no usable section table");
    const auto table = file.read(header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(Elf64_Shdr));
    if (!table)
        badFormat(path, "truncated section table");
    const auto section = [&](std::size_t i) {
        return readAs<Elf64_Shdr>(*table, i * sizeof(Elf64_Shdr));
    };
    const auto names = section(header.e_shstrndx);
    const auto nameBytes = file.read(names.sh_offset, names.sh_size);
    if (!nameBytes)
        badFormat(path, "truncated section names");
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const auto s = section(i);
        // The offset is checked first, then the name is read up to its NUL. If the last name lacks
        // one, the terminator of the string object itself stops the comparison.
        if (s.sh_name >= nameBytes->size() || nameBytes->c_str() + s.sh_name != resource_format::sectionName)
            continue;
        // A NOBITS section takes up no bytes in the file, so its offset and size must not be used
        // for reading.
        if (s.sh_type == SHT_NOBITS)
            return {};
        auto bytes = file.read(s.sh_offset, s.sh_size);
        if (!bytes)
            badFormat(path, "truncated resource section");
        return std::move(*bytes);
    }
    return {};
}

// A name offset of 0 means that the identifier is numeric, and the low 16 bits of the number are
// used. Otherwise the offset counts from the start of the blob.
ResourceId idAt(std::string_view blob, std::size_t numberAt, std::size_t nameAt, const std::string& path) {
    const auto nameOffset = readAs<std::uint32_t>(blob, nameAt);
    if (nameOffset == 0)
        return ResourceId(static_cast<WORD>(readAs<std::uint32_t>(blob, numberAt)));
    // Clamping keeps substr from throwing its own exception: an offset past the end leaves an
    // empty rest, which is then reported as a bad format.
    const std::string_view rest = blob.substr(std::min<std::size_t>(blob.size(), nameOffset));
    const auto end = rest.find('\0');
    if (end == std::string_view::npos || end == 0)
        badFormat(path, "resource name out of bounds");
    return ResourceId(rest.substr(0, end));
}

} // namespace

// The section may hold several blobs back to back, each with its own header and index. They are
// merged into one list in file order, which later decides between duplicates. An empty section
// gives a module without entries.
ResourceModule::ResourceModule(std::string path, std::string section)
    : path_(std::move(path)), section_(std::move(section)) {
    namespace fmt = resource_format;
    // Views the member, since the parameter of the same content has already been moved from.
    const std::string_view all = section_;
    std::size_t base = 0;
    while (base < all.size()) {
        const std::string_view rest = all.substr(base);
        if (rest.find_first_not_of('\0') == std::string_view::npos)
            break; // alignment padding after the last blob
        if (rest.size() < fmt::headerSize || rest.substr(0, fmt::magic.size()) != fmt::magic)
            badFormat(path_, "damaged resource section");
        const auto size = readAs<std::uint32_t>(rest, 8);
        const auto count = readAs<std::uint32_t>(rest, 12);
        // The order matters: size must be known to reach headerSize before it is subtracted. The
        // same minimum makes base grow on each round, so a size of 0 cannot loop forever.
        if (size > rest.size() || size < fmt::headerSize || (size - fmt::headerSize) / fmt::entrySize < count)
            badFormat(path_, "resource index out of bounds");
        const std::string_view blob = rest.substr(0, size);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = fmt::headerSize + i * fmt::entrySize;
            const auto offset = readAs<std::uint32_t>(blob, at + 20);
            const auto length = readAs<std::uint32_t>(blob, at + 24);
            if (offset > blob.size() || length > blob.size() - offset)
                badFormat(path_, "resource data out of bounds");
            // Offsets are made relative to the whole section: data at 64 in a blob that starts at
            // 512 is stored as 576.
            entries_.push_back(Entry{idAt(blob, at, at + 4, path_), idAt(blob, at + 8, at + 12, path_),
                                     readAs<std::uint16_t>(blob, at + 16), base + offset, length});
        }
        base += size;
    }
}

// Returns the cached module while device, inode, size and modification time all match, and
// otherwise reads the file again and replaces the entry. Modules already handed out live on
// through their shared pointers. The cache key is the path as given, so two spellings of one path
// are cached separately.
std::shared_ptr<const ResourceModule> ResourceModule::open(const std::string& path) {
    struct Cached {
        dev_t device;
        ino_t inode;
        off_t size;
        timespec modified;
        std::shared_ptr<const ResourceModule> module;
    };
    static std::mutex lock;
    static std::map<std::string, Cached> cache;

    const File file(path);
    // Taken from the open descriptor rather than the path, so the cached identity belongs to the
    // very file that is read, even if the path is replaced meanwhile.
    struct stat info {};
    if (!file.isOpen() || ::fstat(file.fd(), &info) != 0)
        throw ResourceError(RESOURCE_E_FILENOTFOUND, path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        badFormat(path, "not a regular file");
    // Held while reading and parsing too, so threads that ask for the same new file load it once.
    // If loading throws, the cache stays as it was.
    const std::lock_guard guard(lock);
    const auto found = cache.find(path);
    if (found != cache.end() && found->second.device == info.st_dev && found->second.inode == info.st_ino &&
        found->second.size == info.st_size && found->second.modified.tv_sec == info.st_mtim.tv_sec &&
        found->second.modified.tv_nsec == info.st_mtim.tv_nsec)
        return found->second.module;
    auto module = std::make_shared<const ResourceModule>(path, readSection(path, file));
    cache[path] = Cached{info.st_dev, info.st_ino, info.st_size, info.st_mtim, module};
    return module;
}

// An exact language match wins wherever it stands in the list. Failing that, a nonzero language
// accepts the first entry with the same primary language, and language 0 accepts the first entry
// of all. A request for French does not fall back to an English entry.
std::optional<Resource> ResourceModule::find(const ResourceId& type, const ResourceId& name,
                                             LANGID language) const {
    const Entry* primary = nullptr;
    const Entry* first = nullptr;
    for (const auto& e : entries_) {
        if (!(e.type == type) || !(e.name == name))
            continue;
        if (e.language == language)
            return Resource{std::string_view(section_).substr(e.offset, e.size), e.language};
        // The low 10 bits hold the primary language: 0x0C07 and 0x0407 both give 0x07, so Austrian
        // German can be served by German.
        if (!primary && language != 0 && (e.language & 0x3FF) == (language & 0x3FF))
            primary = &e;
        if (!first)
            first = &e;
    }
    const Entry* chosen = language == 0 ? first : primary;
    if (!chosen)
        return std::nullopt;
    return Resource{std::string_view(section_).substr(chosen->offset, chosen->size), chosen->language};
}

// Like find, but failure throws. The second scan picks the error code: a known type reports the
// name as not found, even if just the language was lacking.
Resource ResourceModule::load(const ResourceId& type, const ResourceId& name, LANGID language) const {
    if (auto found = find(type, name, language))
        return *found;
    bool typeKnown = false;
    for (const auto& e : entries_)
        typeKnown = typeKnown || e.type == type;
    throw ResourceError(typeKnown ? RESOURCE_E_NAMENOTFOUND : RESOURCE_E_TYPENOTFOUND,
                        path_ + ": no resource " + type.text() + "/" + name.text());
}

// Walks the loaded modules until one has a loadable segment that contains the address, then
// resolves that module's path to an absolute one.
std::string moduleFileName(const void* address) {
    struct Search {
        std::uintptr_t address;
        std::string name;
        bool found = false;
    } search{reinterpret_cast<std::uintptr_t>(address), {}};
    // The callback is a plain C function pointer, so the lambda captures nothing and gets its
    // state through data. Returning 1 ends the walk.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                if (ph.p_type == PT_LOAD && s.address >= start && s.address < start + ph.p_memsz) {
                    s.name = info->dlpi_name ? info->dlpi_name : "";
                    s.found = true;
                    return 1;
                }
            }
            return 0;
        },
        &search);
    if (!search.found)
        throw ResourceError(RESOURCE_E_FILENOTFOUND, "address belongs to no module");
    // The loader reports the main program with an empty name, so its path is taken from /proc
    // instead.
    const std::string file = search.name.empty() ? "/proc/self/exe" : search.name;
    // With a null buffer realpath allocates the result with malloc, hence the release through
    // free.
    std::unique_ptr<char, decltype(&std::free)> full(::realpath(file.c_str(), nullptr), &std::free);
    if (!full)
        throw ResourceError(RESOURCE_E_FILENOTFOUND, file + ": " + std::strerror(errno));
    return full.get();
}

std::string currentModuleFileName() {
    // A static object lies in the image of the module that contains this code, so its address
    // identifies that module. A local variable would be on the stack.
    static const char marker = 0;
    return moduleFileName(&marker);
}

} // namespace tessaly::os
