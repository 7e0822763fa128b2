// Resource types and names: a number or a name, as modules and res:// URLs spell them.
#pragma once

#include <string>
#include <string_view>

#include "com/types.h"

inline constexpr WORD RT_BITMAP = 2;
inline constexpr WORD RT_ICON = 3;
inline constexpr WORD RT_MENU = 4;
inline constexpr WORD RT_DIALOG = 5;
inline constexpr WORD RT_STRING = 6;
inline constexpr WORD RT_RCDATA = 10;
inline constexpr WORD RT_MESSAGETABLE = 11;
inline constexpr WORD RT_VERSION = 16;
inline constexpr WORD RT_HTML = 23;

namespace tessaly::os {

// A resource type or name. Text of decimal digits (or "#" and digits) is a number; any other text is a name,
// compared without regard to ASCII case.
class ResourceId {
public:
    ResourceId(WORD number) : number_(number) {}
    ResourceId(std::string_view text);
    ResourceId(const char* text) : ResourceId(std::string_view(text)) {}

    bool isNumber() const { return name_.empty(); }
    WORD number() const { return number_; }
    // The name in upper case; empty for a number.
    const std::string& name() const { return name_; }
    // "106" or the name, for messages.
    std::string text() const;

    friend bool operator==(const ResourceId&, const ResourceId&) = default;

private:
    WORD number_ = 0;
    std::string name_;
};

} // namespace tessaly::os
