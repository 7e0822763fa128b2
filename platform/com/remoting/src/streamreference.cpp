/*
 * Passes an object reference through a stream as one small record. Writing takes a count on the
 * object and stores where it is exported; reading turns the record into an interface or gives the
 * count back. Taking and releasing share one parser, which leaves the stream just past the record
 * when it succeeds. The size travels in the machine's own byte order, so writer and reader must
 * agree on it.
 */
#include "streamreference.h"

#include <gio/gio.h>

#include <array>
#include <cstring>
#include <vector>

#include "com/guidtext.h"
#include "com/remoting/bus.h"
#include "com/remoting/value.h"

namespace tessaly::com::remoting {
namespace {

// A reference is a tag, the size of what follows and the GVariant (bus name, object path, IID).
constexpr std::array<char, 4> kTag{'T', 'O', 'R', '1'};
// A larger size is refused before the buffer is allocated, so a damaged record cannot ask for much
// memory.
constexpr guint32 kLongest = 4096;

HRESULT writeAll(IStream* stream, const void* data, ULONG size) {
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, size, &written);
    return FAILED(hr) ? hr : written == size ? S_OK : STG_E_MEDIUMFULL;
}

bool readAll(IStream* stream, void* data, ULONG size) {
    ULONG read = 0;
    return SUCCEEDED(stream->Read(data, size, &read)) && read == size;
}

HRESULT readReference(IStream* stream, ObjectRef& ref) {
    if (!stream)
        return E_INVALIDARG;
    std::array<char, 4> tag{};
    guint32 size = 0;
    if (!readAll(stream, tag.data(), tag.size()) || tag != kTag || !readAll(stream, &size, sizeof size) ||
        size == 0 || size > kLongest)
        return RPC_E_INVALID_OBJREF;
    std::vector<char> data(size);
    if (!readAll(stream, data.data(), size))
        return RPC_E_INVALID_OBJREF;
    GBytes* bytes = g_bytes_new(data.data(), size);
    const Value read(g_variant_new_from_bytes(G_VARIANT_TYPE("(sss)"), bytes, FALSE));
    g_bytes_unref(bytes);
    const gchar *bus = nullptr, *path = nullptr, *iid = nullptr;
    // Malformed bytes do not fail here: GVariant reads them as empty strings, and the name, path
    // and IID checks below then refuse the record.
    g_variant_get(read.get(), "(&s&s&s)", &bus, &path, &iid);
    const auto parsed = parseGuid(std::string_view(iid));
    if (!g_dbus_is_unique_name(bus) || !g_variant_is_object_path(path) || !parsed)
        return RPC_E_INVALID_OBJREF;
    ref = ObjectRef{bus, path, *parsed};
    return S_OK;
}

} // namespace

HRESULT marshalToStream(IStream* stream, REFIID riid, IUnknown* object) {
    ObjectRef ref;
    HRESULT hr = exportForPeer(object, riid, {}, ref);
    if (FAILED(hr))
        return hr;
    const Value v(g_variant_new("(sss)", ref.bus.c_str(), ref.path.c_str(), formatGuid(ref.iid).c_str()));
    const auto size = static_cast<guint32>(g_variant_get_size(v.get()));
    std::vector<char> data(size);
    g_variant_store(v.get(), data.data());
    if (FAILED(hr = writeAll(stream, kTag.data(), kTag.size())) ||
        FAILED(hr = writeAll(stream, &size, sizeof size)) ||
        FAILED(hr = writeAll(stream, data.data(), size))) {
        // exportForPeer has already counted the reference. A record that was not fully written
        // cannot be taken, so the count goes back.
        dropReference(ref);
        return hr;
    }
    return S_OK;
}

HRESULT unmarshalFromStream(IStream* stream, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    ObjectRef ref;
    const HRESULT hr = readReference(stream, ref);
    return FAILED(hr) ? hr : takeReference(ref, riid, ppv);
}

HRESULT releaseFromStream(IStream* stream) {
    ObjectRef ref;
    const HRESULT hr = readReference(stream, ref);
    return FAILED(hr) ? hr : dropReference(ref);
}

} // namespace tessaly::com::remoting
