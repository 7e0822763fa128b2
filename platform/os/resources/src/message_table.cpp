/*
 * Looks up message and string texts by number in compiled tables stored as module resources. A
 * table has a 12-byte header, then 12-byte index entries of key, offset and length, then the
 * texts. The constructor checks the header and the index size, and find relies on that when it
 * reads entries without further checks. Results are views, so the module must stay alive while
 * they are used.
 */
#include "os/message_table.h"

#include <cstring>

#include "os/resource_error.h"
#include "os/resource_module.h"

namespace tessaly::os {
namespace {

constexpr std::string_view tableMagic{"TTXT", 4};
constexpr std::size_t tableHeader = 12;
constexpr std::size_t tableEntry = 12;

// Copies the bytes because a table may start at an unaligned address. The caller has to make sure
// that four bytes exist at offset.
std::uint32_t word(std::string_view bytes, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::optional<std::string_view> findInResource(const ResourceModule& module, WORD type, DWORD id,
                                               LANGID language) {
    const auto resource = module.find(type, 1, language);
    if (!resource)
        return std::nullopt;
    return TextTable(resource->data).find(id);
}

} // namespace

TextTable::TextTable(std::string_view compiled) : bytes_(compiled) {
    if (bytes_.size() < tableHeader || bytes_.substr(0, 4) != tableMagic || word(bytes_, 4) != 1)
        throw ResourceError(RESOURCE_E_BADFORMAT, "damaged text table");
    count_ = word(bytes_, 8);
    // Dividing avoids a product that could overflow. With 40 bytes, (40 - 12) / 12 = 2, so a count
    // of 3 is refused.
    if ((bytes_.size() - tableHeader) / tableEntry < count_)
        throw ResourceError(RESOURCE_E_BADFORMAT, "text table index out of bounds");
}

// Binary search over the half-open range [low, high), which needs the keys in ascending unsigned
// order. That order is not checked: in an unsorted table an existing id may go unfound.
std::optional<std::string_view> TextTable::find(DWORD id) const {
    std::uint32_t low = 0, high = count_;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        const std::size_t at = tableHeader + std::size_t(middle) * tableEntry;
        const std::uint32_t key = word(bytes_, at);
        if (key < id) {
            low = middle + 1;
        } else if (key > id) {
            high = middle;
        } else {
            const std::uint32_t offset = word(bytes_, at + 4), length = word(bytes_, at + 8);
            // Offsets count from the start of the table. Testing offset first keeps the
            // subtraction from wrapping around.
            if (offset > bytes_.size() || length > bytes_.size() - offset)
                throw ResourceError(RESOURCE_E_BADFORMAT, "text table entry out of bounds");
            return bytes_.substr(offset, length);
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> findModuleMessage(const ResourceModule& module, DWORD id, LANGID language) {
    return findInResource(module, RT_MESSAGETABLE, id, language);
}

std::optional<std::string_view> findModuleString(const ResourceModule& module, UINT id, LANGID language) {
    return findInResource(module, RT_STRING, id, language);
}

} // namespace tessaly::os
