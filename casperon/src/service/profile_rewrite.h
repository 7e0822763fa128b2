// The rewrites of this PC's copier profiles that follow changes of the FTP service: a new port, and an
// account's new password. Profiles so changed are marked for update.
#pragma once

#include <string_view>

#include "XmlDom.h"
#include "com/types.h"
#include "com/variant.h"

namespace casperon {

// A profile's pending operation: "NOOP" 0, "ADD" 1, "UPDATE" 2, "DELETE" 3, exactly; any other text 0.
LONG OpcodeFromText(std::u16string_view text);

// Every port value of this PC's profiles (their hostid is the services' hostid) becomes the port, and every
// such profile without a pending operation is marked "UPDATE". A failure ends it silently; what was written
// stays.
void UpdateProfilesPort(IXMLDOMNode* serviceElement, LONG port);

// Marks "UPDATE" the profiles without a pending operation that log in with the account (an
// IVarnoXBFTPAccount object) on copiers that log in with an account. False when the value is no account or
// a step fails; what was written stays.
bool MarkUserProfilesForUpdate(IXMLDOMNode* serviceElement, const VARIANT& account);

} // namespace casperon
