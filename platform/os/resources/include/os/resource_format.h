// The compiled resources of a module: one indexed blob in the section ".tessaly.resources" of the module file
// (written at build time by tools/tessaly_rc.py). All numbers are little-endian.
//
//   header (16 bytes): magic "TSLYRES1", u32 size of the blob (a multiple of 16), u32 entry count
//   entries (32 bytes each): u32 type number, u32 type name offset, u32 name number, u32 name name offset,
//                            u16 language, u16 0, u32 data offset, u32 data size, u32 0
//   names: UTF-8, upper case, zero-terminated; a name offset of 0 means the number is used
//   data: each resource's bytes, 8-aligned
// Offsets count from the start of the blob. A section may hold several blobs one after another.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessaly::os::resource_format {

inline constexpr std::string_view magic{"TSLYRES1", 8};
inline constexpr std::size_t headerSize = 16;
inline constexpr std::size_t entrySize = 32;
inline constexpr std::string_view sectionName = ".tessaly.resources";

} // namespace tessaly::os::resource_format
