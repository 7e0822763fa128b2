// A document object class for the save walk, registered in the process while a SavedMarkClass lives: each
// object marks its element (on the copy being saved) saved="yes", gives its "value" child a new text and
// appends a text of white space alone.
#pragma once

#include <string_view>

#include "com/guid.h"
#include "com/types.h"

namespace casperon::testing {

// {5E0C2A71-3B9D-4F46-8C1E-7A2D9B04F3C5}
inline constexpr CLSID kSavedMarkClass{
    0x5E0C2A71, 0x3B9D, 0x4F46, {0x8C, 0x1E, 0x7A, 0x2D, 0x9B, 0x04, 0xF3, 0xC5}};
inline constexpr std::u16string_view kSavedMarkGuid = u"{5E0C2A71-3B9D-4F46-8C1E-7A2D9B04F3C5}";

class SavedMarkClass {
public:
    SavedMarkClass();
    ~SavedMarkClass();
    SavedMarkClass(const SavedMarkClass&) = delete;
    SavedMarkClass& operator=(const SavedMarkClass&) = delete;

    bool registered() const noexcept { return cookie_ != 0; }

private:
    DWORD cookie_ = 0;
};

} // namespace casperon::testing
