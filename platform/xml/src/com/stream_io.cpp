/*
 * Moves whole byte strings out of and into COM streams, looping because a single Read or Write may
 * handle fewer bytes than asked.
 */
#include "stream_io.h"

#include <algorithm>
#include <cstdint>

#include "com/comerror.h"

namespace tessaly::xml::com {

std::string readAll(IStream* stream) {
    std::string bytes;
    STATSTG stat{};
    // The size is only a hint to avoid regrowing the string. A stream that cannot tell its size,
    // or claims 2 GiB or more, is still read, just without the reservation.
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart < (std::uint64_t{1} << 31))
        bytes.reserve(static_cast<std::size_t>(stat.cbSize.QuadPart));
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        ULONG read = 0;
        const HRESULT hr = stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &read);
        tessaly::com::throwIfFailed(hr);
        bytes.append(chunk.data(), read);
        // Streams signal the end either by S_FALSE or by reading nothing. S_FALSE may come with a
        // last few bytes, so the append stands before this test.
        if (hr == S_FALSE || read == 0) {
            return bytes;
        }
    }
}

void writeAll(IStream* stream, std::string_view bytes) {
    while (!bytes.empty()) {
        // Each write is capped at 1 GiB so that the size fits a ULONG: 3 GiB take at least three
        // rounds.
        const ULONG size = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        ULONG written = 0;
        tessaly::com::throwIfFailed(stream->Write(bytes.data(), size, &written));
        // Without this, a stream that reports success but accepts nothing would keep the loop
        // running forever.
        if (written == 0) {
            throw tessaly::com::ComError(STG_E_MEDIUMFULL, "the stream takes no more bytes");
        }
        bytes.remove_prefix(written);
    }
}

} // namespace tessaly::xml::com
