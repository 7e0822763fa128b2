/*
 * Copies a response body into a string by seeking to the stream's end for its size, rewinding and
 * reading it in one call.
 */
#include "validators/page/page_stream.h"

#include "com/comptr.h"
#include "com/stream.h"

namespace pellwick {

std::optional<std::string> ReadPageStream(const VARIANT& body) {
    if (body.vt != VT_UNKNOWN || !body.punkVal)
        return std::nullopt;
    CComPtr<IStream> stream;
    if (FAILED(body.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))))
        return std::nullopt;
    ULARGE_INTEGER end{};
    if (FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &end)) ||
        FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr)))
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(end.QuadPart), '\0');
    ULONG read = 0;
    if (!bytes.empty() && FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)))
        return std::nullopt;
    // A read may deliver fewer bytes than measured; the resize cuts off the zero filling after
    // them.
    bytes.resize(read);
    return bytes;
}

} // namespace pellwick
