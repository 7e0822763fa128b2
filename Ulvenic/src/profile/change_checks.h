// The checks that both profile classes run before one of their properties changes, and what their change
// handlers share: the linked copier profiles of a local profile and the marking of a changed copier profile.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "XmlDom.h"
#include "com/comptr.h"
#include "com/types.h"

namespace ulvenic {

// A refused change: the message to report with its insert (none when report is 0) and the result.
struct ChangeRefusal {
    HRESULT report = 0;
    HRESULT result = E_INVALIDARG;
    std::string insert{};
};
using CheckResult = std::optional<ChangeRefusal>;

// Whether a property of that name has a check of its own: flow, transfer_service, initial,
// transfer_service_user.
bool IsCheckedProperty(std::u16string_view name);

// The check of that property for the new value: nothing when the change may happen. A value that cannot be
// converted throws ComError with the conversion's failure (not reported).
// - flow: empty, or an object with IVarnoXBFlow (else 0x82150310);
// - transfer_service: an object with IVarnoXBService (else 0x82150311) whose ID is "ftp" (else 0x82150312);
// - initial: the first character of its text (decoded from the stored form) a letter of any script (else
//   0x82151042);
// - transfer_service_user: empty, or an account of the ftp service in the profile's document (else
//   0x82150432 with the account, and E_INVALIDARG).
CheckResult CheckProperty(std::u16string_view name, IXMLDOMNode* profile, const VARIANT& value);

// Whether the first character of the text is a letter of any script, as a UTF-8 character type classes it.
bool StartsWithLetter(std::u16string_view text);

// Whether the ftp service of the profile's document has a user of that name (the stored form of the name,
// compared exactly); false when a DOM call fails.
bool TransferServiceUserExists(IXMLDOMNode* profile, std::u16string_view account);

// Whether the profile's property of that name is LINKED; with an empty name, whether any property is.
bool IsLinkedProperty(IXMLDOMNode* profile, std::u16string_view name);

// Runs callback on every element that the XPath selects from node, in document order. DOM failures throw.
void ForEachSelectedNode(IXMLDOMNode* node, std::u16string_view xpath,
                         const std::function<void(IXMLDOMNode*)>& callback);

// The copier profiles, in any copier, whose link names the local profile of that name.
std::u16string LinkedCopierProfiles(std::u16string_view localName);

// A copier profile whose opcode is exactly NOOP becomes UPDATE; any other stays.
void MarkNodeUpdated(IXMLDOMNode* copierProfile);

} // namespace ulvenic
