/*
 * Finds profiles by XPath and rewrites them in place. Both entry points end in MarkForUpdate,
 * which changes only profiles whose opcode reads as NOOP. They take the service element merely as
 * a way into the document, since their paths start at its root. Exceptions stop here and do not
 * reach the caller.
 */
#include "service/profile_rewrite.h"

#include <array>
#include <string>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "framework/attributes.h"
#include "xml/xpath_literal.h"

namespace casperon {

using tessaly::com::throwIfFailed;

namespace {

// The position of each text is its opcode value, so the order must match the qvrProfileOpcode
// constants.
constexpr std::array<std::u16string_view, 4> kOpcodes{u"NOOP", u"ADD", u"UPDATE", u"DELETE"};

// Matches the hostid value and climbs two parents, from value to property to properties. The
// result is thus a profile's properties element: callers append a path down to the port, or one
// more parent step to reach the profile.
constexpr char16_t kOwnProfiles[] =
    u"//copierdata/copier/profiles/profile/properties/property[@name='hostid']/"
    u"value[.=//services/properties/property[@name='hostid']/value]/parent::node()/parent::node()";

// Sets the opcode of every selected profile that has none pending to "UPDATE".
void MarkForUpdate(IXMLDOMNodeList* profiles) {
    for (;;) {
        CComPtr<IXMLDOMNode> profile;
        throwIfFailed(profiles->nextNode(&profile));
        if (!profile)
            return;
        // A profile pending as ADD or DELETE keeps that opcode, since UPDATE would replace the
        // operation still due. Unknown text counts as NOOP and is overwritten.
        if (OpcodeFromText(QVR::GetAttributeText(profile, "opcode").view()) == qvrProfileOpcode_Noop)
            QVR::SetNodeAttribute(profile, "opcode", "UPDATE");
    }
}

} // namespace

LONG OpcodeFromText(std::u16string_view text) {
    for (std::size_t i = 0; i < kOpcodes.size(); ++i)
        if (kOpcodes[i] == text)
            return static_cast<LONG>(i);
    return qvrProfileOpcode_Noop;
}

// Writes the port values first and marks the profiles afterwards. The marking covers all of this
// PC's profiles, including those that already held the port.
void UpdateProfilesPort(IXMLDOMNode* serviceElement, LONG port) {
    try {
        const CComBSTR text(std::to_string(port));
        CComPtr<IXMLDOMNodeList> values;
        throwIfFailed(serviceElement->selectNodes(
            CComBSTR(std::u16string(kOwnProfiles) + u"/property[@name='port']/value"), &values));
        for (;;) {
            CComPtr<IXMLDOMNode> value;
            throwIfFailed(values->nextNode(&value));
            if (!value)
                break;
            CComBSTR current;
            throwIfFailed(value->get_text(&current));
            if (current.view() != text.view())
                throwIfFailed(value->put_text(text));
        }
        CComPtr<IXMLDOMNodeList> profiles;
        throwIfFailed(serviceElement->selectNodes(CComBSTR(std::u16string(kOwnProfiles) + u"/parent::node()"),
                                                  &profiles));
        MarkForUpdate(profiles);
    } catch (const std::exception&) {
    }
}

// The value is checked for an object before QueryInterface is called on it. True means that the
// steps succeeded, even when no profile matched.
bool MarkUserProfilesForUpdate(IXMLDOMNode* serviceElement, const VARIANT& value) {
    try {
        if (value.vt != VT_DISPATCH || !value.pdispVal)
            return false;
        CComPtr<IVarnoXBFTPAccount> account;
        throwIfFailed(
            value.pdispVal->QueryInterface(IID_IVarnoXBFTPAccount, reinterpret_cast<void**>(&account)));
        CComBSTR user;
        throwIfFailed(account->get_User(&user));
        // Two conditions must hold: the copier has non-anonymous_logon set to 'true', and the
        // profile's transfer_service_user equals the account's user. The user name is quoted
        // because it may itself contain quote marks.
        const std::u16string path =
            u"/casperon/copierdata/copier[properties/property[@name='non-anonymous_logon']/value='true']"
            u"/profiles/profile[properties/property[@name='transfer_service_user']/value=" +
            tessaly::xml::quoteXPathLiteral(user.view()) + u"]";
        CComPtr<IXMLDOMNodeList> profiles;
        throwIfFailed(serviceElement->selectNodes(CComBSTR(path), &profiles));
        MarkForUpdate(profiles);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace casperon
