/*
 * Keeps a compound file as an ordered list of named byte blocks plus a class id, and writes all of
 * it back at Commit. open takes over contents that were already read; CreateStream and OpenStream
 * look up or add an element and return an ElementStream sharing its bytes, one at a time per
 * element. mutex_ guards the list and the class id and is taken before a stream's own mutex, an
 * order to keep when adding code. Changes that are not committed never reach the file.
 */
#include "root_storage.h"

#include <cstring>

#include "com/bstr.h"
#include "com/taskmem.h"
#include "element_stream.h"
#include "os/atomic_file.h"
#include "os/error.h"
#include "storage_error.h"

namespace tessaly::storage {
namespace {

// Element names: 1 to 31 characters, none of them "/", "\", ":" or "!".
bool validName(std::u16string_view name) {
    // The length counts UTF-16 units, so a character stored as a surrogate pair uses up two of the
    // 31.
    return !name.empty() && name.size() <= 31 && name.find_first_of(u"/\\:!") == std::u16string_view::npos;
}

// Folds only a to z, so "contents" matches "CONTENTS", while accented letters must match exactly.
bool sameName(std::u16string_view a, std::u16string_view b) {
    const auto fold = [](char16_t c) {
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

bool isWrite(DWORD mode) {
    return (mode & 3) == STGM_WRITE || (mode & 3) == STGM_READWRITE;
}

HRESULT storageCodeOf(const os::OsError& error) {
    // Failure HRESULTs are negative as signed numbers; the cast lets them match the unsigned
    // labels.
    switch (static_cast<std::uint32_t>(error.hresult())) {
    case 0x80070070u: // ERROR_DISK_FULL
        return STG_E_MEDIUMFULL;
    case 0x80070005u: // ERROR_ACCESS_DENIED
        return STG_E_ACCESSDENIED;
    default:
        return STG_E_WRITEFAULT;
    }
}

} // namespace

// Takes the contents by value and moves the stream bytes out of them, so large streams are not
// copied. The elements keep the directory order, which Commit writes back. No lock is needed, as
// nobody else can reach the object yet.
HRESULT RootStorage::open(std::string path, os::ShareLock lock, DWORD mode, DocfileContents contents,
                          IStorage** storage) {
    CComObject<RootStorage>* object = nullptr;
    const HRESULT result = CComObject<RootStorage>::CreateInstance(&object);
    if (FAILED(result))
        return result;
    object->path_ = std::move(path);
    object->lock_.emplace(std::move(lock));
    object->mode_ = mode;
    object->clsid_ = contents.clsid;
    for (auto& [name, bytes] : contents.streams) {
        auto data = std::make_shared<StreamData>();
        data->bytes = std::move(bytes);
        object->elements_.push_back(Element{com::toUtf16(name), std::move(data)});
    }
    object->AddRef();
    *storage = object;
    return S_OK;
}

bool RootStorage::writable() const {
    return isWrite(mode_);
}

// Call with mutex_ held. The pointer is good only until elements_ next grows, since the vector may
// then move its elements.
RootStorage::Element* RootStorage::find(std::u16string_view name) {
    for (auto& element : elements_) {
        if (sameName(element.name, name))
            return &element;
    }
    return nullptr;
}

HRESULT RootStorage::CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                  IStream** stream) {
    if (!stream)
        return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    if (!name)
        return STG_E_INVALIDNAME;
    // A new stream must be opened for writing and with exclusive sharing; the mask 0x70 picks out
    // the sharing bits.
    if (reserved1 || reserved2 || (mode & 0x70) != STGM_SHARE_EXCLUSIVE || !isWrite(mode))
        return STG_E_INVALIDFLAG;
    if (!writable())
        return STG_E_ACCESSDENIED;
    const std::u16string_view text(name);
    if (!validName(text))
        return STG_E_INVALIDNAME;
    const std::lock_guard guard(mutex_);
    Element* element = find(text);
    // With STGM_CREATE an existing element is reused and emptied, unless a stream is still open on
    // it.
    if (element && !(mode & STGM_CREATE))
        return STG_E_FILEALREADYEXISTS;
    if (element && element->data->open)
        return STG_E_ACCESSDENIED;
    if (!element) {
        elements_.push_back(Element{std::u16string(text), std::make_shared<StreamData>()});
        // The pointer is taken after push_back, which may have moved the elements.
        element = &elements_.back();
    }
    {
        // A reused element keeps its place in the order and the spelling of its stored name,
        // whatever case the caller used. mutex_ does not cover the bytes, hence the second lock.
        const std::lock_guard bytes(element->data->mutex);
        element->data->bytes.clear();
    }
    return ElementStream::open(element->data, element->name, mode, stream);
}

HRESULT RootStorage::OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                                IStream** stream) {
    if (!stream)
        return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    if (!name)
        return STG_E_INVALIDNAME;
    if (reserved1 || reserved2 || (mode & 0x70) != STGM_SHARE_EXCLUSIVE || (mode & STGM_CREATE))
        return STG_E_INVALIDFLAG;
    if (isWrite(mode) && !writable())
        return STG_E_ACCESSDENIED;
    const std::lock_guard guard(mutex_);
    // The name does not go through validName here; one that breaks those rules is simply looked up
    // like the others.
    Element* element = find(name);
    if (!element)
        return STG_E_FILENOTFOUND;
    // This test and the marking in ElementStream::open both run under mutex_, so two callers
    // cannot both get the element.
    if (element->data->open)
        return STG_E_ACCESSDENIED;
    return ElementStream::open(element->data, element->name, mode, stream);
}

HRESULT RootStorage::CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage** storage) {
    if (storage)
        *storage = nullptr;
    return STG_E_INVALIDFUNCTION; // the system's compound files hold streams only
}

HRESULT RootStorage::OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage** storage) {
    if (storage)
        *storage = nullptr;
    return STG_E_INVALIDFUNCTION;
}

HRESULT RootStorage::CopyTo(DWORD, const IID*, SNB, IStorage*) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT RootStorage::MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT RootStorage::Commit(DWORD) {
    if (!writable())
        return STG_E_ACCESSDENIED;
    // Failures inside arrive as exceptions and are turned into codes here, because a COM caller
    // expects an HRESULT.
    try {
        os::AtomicFile file(path_);
        {
            // The streams are written from where they are, held still meanwhile.
            const std::lock_guard guard(mutex_);
            // The entries in streams only point at the elements' bytes. A write that resized one
            // of them meanwhile would leave its view dangling, so all these locks last until
            // writeDocfile has returned. Streams still open are saved with what they hold at this
            // point.
            std::vector<std::unique_lock<std::mutex>> still;
            std::vector<StreamBytes> streams;
            still.reserve(elements_.size());
            streams.reserve(elements_.size());
            for (const auto& element : elements_) {
                still.emplace_back(element.data->mutex);
                streams.push_back({com::toUtf8(element.name), element.data->bytes});
            }
            writeDocfile(clsid_, streams, [&](std::string_view bytes) { file.write(bytes); });
        }
        // Reached only after every piece was handed over; an exception on the way skips it. The
        // locks are already released, so streams can go on working during this step.
        file.commit();
        return S_OK;
    } catch (const StorageError& e) {
        return e.code();
    } catch (const os::OsError& e) {
        return storageCodeOf(e);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

HRESULT RootStorage::Revert() {
    return STG_E_INVALIDFUNCTION;
}

HRESULT RootStorage::EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** elements) {
    if (elements)
        *elements = nullptr;
    return STG_E_INVALIDFUNCTION;
}

// Elements are never removed, so elements_ only grows while the object lives.
HRESULT RootStorage::DestroyElement(const OLECHAR*) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT RootStorage::RenameElement(const OLECHAR*, const OLECHAR*) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT RootStorage::SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT RootStorage::SetClass(REFCLSID clsid) {
    if (!writable())
        return STG_E_ACCESSDENIED;
    const std::lock_guard guard(mutex_);
    // Changes memory only; the new class id goes into the file at the next Commit.
    clsid_ = clsid;
    return S_OK;
}

HRESULT RootStorage::SetStateBits(DWORD, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT RootStorage::Stat(STATSTG* stat, DWORD flags) {
    if (!stat)
        return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    if (!(flags & STATFLAG_NONAME)) {
        const std::u16string name = com::toUtf16(path_);
        stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
        if (!stat->pwcsName)
            return STG_E_INSUFFICIENTMEMORY;
        std::memcpy(stat->pwcsName, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
    }
    stat->type = STGTY_STORAGE;
    stat->grfMode = mode_;
    // clsid_ can be changed by SetClass, so it is read under the lock; path_ and mode_ are set
    // once in open and need none.
    const std::lock_guard guard(mutex_);
    stat->clsid = clsid_;
    return S_OK;
}

} // namespace tessaly::storage
