// The identifiers with which the FTP accounts announce their changes to the service.
#pragma once

#include <string_view>

namespace casperon {

inline constexpr std::u16string_view kAccountAdded = u"{7DE25031-99FA-4819-B237-B41FA29643AC}";
inline constexpr std::u16string_view kAccountRemoved = u"{31C0DC86-02CC-40bf-8AB9-FDCFF0C372B5}";
inline constexpr std::u16string_view kAccountChanged = u"{C9EB03A3-4AB1-43bb-AAC9-2C53A9BB858F}";
inline constexpr std::u16string_view kPasswordChanged = u"{2A441005-CBA2-49b4-81B6-C6163BD78FBC}";

// Added, removed or changed: the account goes to the server.
inline bool IsAccountChange(std::u16string_view identifier) {
    return identifier == kAccountAdded || identifier == kAccountRemoved || identifier == kAccountChanged;
}

} // namespace casperon
