#include "com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// A BSTR points just past a 32-bit byte count and is followed by a NUL character.
constexpr std::size_t prefix = sizeof(std::uint32_t);

BSTR allocBytes(const void* data, std::size_t bytes) {
    if (bytes > std::numeric_limits<std::uint32_t>::max() - prefix - sizeof(OLECHAR))
        return nullptr;
    auto* block = static_cast<char*>(std::malloc(prefix + bytes + sizeof(OLECHAR) + 1));
    if (!block)
        return nullptr;
    const auto count = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &count, prefix);
    if (data)
        std::memcpy(block + prefix, data, bytes);
    else
        std::memset(block + prefix, 0, bytes);
    std::memset(block + prefix + bytes, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(block + prefix);
}

char* blockOf(BSTR bstr) {
    return reinterpret_cast<char*>(bstr) - prefix;
}

} // namespace

BSTR SysAllocString(const OLECHAR* text) {
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
    return allocBytes(text, std::size_t(len) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* text, UINT len) {
    return allocBytes(text, len);
}

BOOL SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT len) {
    if (!bstr)
        return FALSE;
    BSTR copy = SysAllocStringLen(text, len);
    if (!copy)
        return FALSE;
    SysFreeString(*bstr);
    *bstr = copy;
    return TRUE;
}

BOOL SysReAllocString(BSTR* bstr, const OLECHAR* text) {
    if (!text)
        return SysReAllocStringLen(bstr, nullptr, 0);
    return SysReAllocStringLen(bstr, text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR bstr) {
    if (bstr)
        std::free(blockOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr)
        return 0;
    std::uint32_t count;
    std::memcpy(&count, blockOf(bstr), prefix);
    return count;
}

UINT SysStringLen(BSTR bstr) {
    return SysStringByteLen(bstr) / sizeof(OLECHAR);
}

namespace tessaly::com {

BSTR allocBstr(std::u16string_view text) {
    return allocBytes(text.data(), text.size() * sizeof(OLECHAR));
}

BSTR allocBstr(std::string_view utf8) {
    return allocBstr(std::u16string_view(toUtf16(utf8)));
}

} // namespace tessaly::com
