// The reasons a validation failed: ErrorInfo elements, and the ErrorInfos text a record carries them in
// (UTF-16 followed by a zero character; textLength counts its bytes with the terminator).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "XBSDKDiscovery.h"
#include "com/guid.h"

namespace QVR {

// One ErrorInfo element: HR ("0x%lx"), Source, GUID (the interface in registry form), Description, and empty
// HelpFile and HelpContextID. The description loses its closing line break or blanks.
// Every text is escaped (& < > " ') and made well-formed (characters XML cannot carry become U+FFFD), so
// the element always parses.
std::string ErrorInfoElement(HRESULT hr, std::string_view source, REFIID iid, std::string_view description);

// The record's text read as UTF-16, as UTF-8; none when the record has no text.
std::optional<std::string> RecordText(const ValidationRecord& record);
// Replaces the record's text by the UTF-8 text in UTF-16 with its terminator; false when memory runs out,
// and the record then keeps no text.
bool SetRecordText(ValidationRecord& record, std::string_view utf8);

} // namespace QVR
