// Host addressing: whether the copier reaches this PC by address or by DNS name, and the host and port of
// this PC's profiles on the copier, rewritten and marked for sending when they change.
#include <array>
#include <string>

#include "com/comvariant.h"
#include "driver/copier_core.h"
#include "driver/property_template.h"
#include "framework/attributes.h"
#include "framework/stored_text.h"
#include "messaging/operation_keywords.h"
#include "property_element/property_element.h"
#include "property_element/property_text.h"
#include "xml/xpath_literal.h"

namespace QVR {

using tessaly::com::throwIfFailed;

namespace {

// The hostaddressing texts, searched from the last down; anything else reads as by address.
LONG AddressingOf(std::string_view text) {
    // The position in the array is the returned value: "2" gives 2, while "3" or an empty text
    // falls through to addressing by IP.
    constexpr std::array<std::string_view, 3> texts{"0", "1", "2"};
    for (std::size_t i = texts.size(); i-- > 0;)
        if (texts[i] == text)
            return static_cast<LONG>(i);
    return qvrAddressing_IP;
}

// This PC's profiles on the copier: those whose hostid is the identity's.
CComPtr<IXMLDOMNodeList> OwnProfiles(IXMLDOMNode* copier, const HostIdentity& identity) {
    // The hostid is quoted as an XPath literal, so a quotation mark inside it cannot break the
    // expression. Profiles of other PCs are not selected and stay untouched.
    CComPtr<IXMLDOMNodeList> profiles;
    throwIfFailed(
        copier->selectNodes(CComBSTR("profiles/profile[properties/property[@name='hostid']/value[.=" +
                                     tessaly::xml::quoteXPathLiteral(identity.hostid) + "]]"),
                            &profiles));
    return profiles;
}

// Calls treat for each of this PC's profiles on the copier, in document order, until one answers false.
// False then, for a gone copier, and when a document call fails.
template <class Treat>
bool ForEachOwnProfile(IXMLDOMNode* copier, const HostIdentity& identity, Treat treat) {
    try {
        if (!copier)
            return false;
        const CComPtr<IXMLDOMNodeList> profiles = OwnProfiles(copier, identity);
        // The pointer is released after each pass because nextNode writes into it again, and
        // CComPtr expects to be empty when its address is taken. A copier without own profiles
        // runs no pass and gives true.
        for (CComPtr<IXMLDOMNode> profile; profiles->nextNode(&profile) == S_OK && profile; profile.Release())
            if (!treat(profile.p))
                return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Returns null when the profile lacks the property, so callers must test the result.
CComPtr<IXMLDOMNode> ProfileProperty(IXMLDOMNode* profile, std::string_view name) {
    CComPtr<IXMLDOMNode> property;
    throwIfFailed(profile->selectSingleNode(
        CComBSTR("properties/property[@name=" + tessaly::xml::quoteXPathLiteral(name) + "]"), &property));
    return property;
}

// Writes the text as the property's value, not to be saved.
void WriteLiveValue(IXMLDOMNode* property, const std::string& text) {
    // A refused value is raised as an exception, which ForEachOwnProfile turns into false for the
    // whole run.
    if (!ulvenic::WritePropertyElement(property,
                                       CComVariant(CComBSTR(std::string_view(EncodeStoredText(text)))),
                                       std::nullopt, std::nullopt, false, nullptr))
        throw tessaly::com::ComError(E_FAIL, "the property cannot take the value");
}

void MarkForUpdate(IXMLDOMNode* profile) {
    // Only a profile with no pending operation becomes an update. One already waiting for another
    // operation, such as deletion, keeps its opcode, which would otherwise be lost.
    if (GetOperationCode(GetAttributeValue(profile, "opcode")) == qvrProfileOpcode_Noop)
        SetNodeAttribute(profile, "opcode", GetOperationName(qvrProfileOpcode_Upd));
}

// Accepts whatever converts to a 32-bit integer, so the string "1" works as well as the number,
// and then checks the range. Text such as "abc" fails in the conversion.
bool IsAddressing(const VARIANT& value, LONG& number) {
    CComVariant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_I4)))
        return false;
    number = converted.lVal;
    return number >= qvrAddressing_Auto && number <= qvrAddressing_DnsName;
}

} // namespace

// A missing copier or properties element reads as empty text, which AddressingOf takes as
// addressing by IP.
LONG CCopierCore::ReadHostAddressing() {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    CComPtr<IXMLDOMNode> properties;
    if (copier)
        throwIfFailed(copier->selectSingleNode(CComBSTR(u"properties"), &properties));
    return AddressingOf(properties ? DecodeStoredText(ReadNamedProperty(properties, "hostaddressing"))
                                   : std::string());
}

LONG CCopierCore::ReadHostAddressingMode(IXMLDOMNode* copier) {
    // Matches the "1" and "0" that SetHostAddressingMode and ApplyHostAddressingChange write;
    // other text counts as by IP.
    return GetAttributeValue(copier, "hostaddressingmode") == "1" ? qvrHostAddressingMode_DnsName
                                                                  : qvrHostAddressingMode_IP;
}

// Writes the host into each of this PC's profiles and marks those whose host differs from before.
// The caller may supply the host or leave it empty to have it derived from the mode. The mode
// itself is not stored here.
bool CCopierCore::RewriteProfileHosts(LONG mode, std::string host) {
    if (mode != qvrHostAddressingMode_IP && mode != qvrHostAddressingMode_DnsName)
        return false;
    HostIdentity identity;
    if (!ReadHostIdentity(identity, u"ftp"))
        return false;
    if (host.empty())
        host = HostValueFor(mode, identity);
    // Without an address for this PC the profiles keep the host they have.
    if (host.empty())
        return true;
    return ForEachOwnProfile(CopierElement(), identity, [&](IXMLDOMNode* profile) {
        const CComPtr<IXMLDOMNode> property = ProfileProperty(profile, "host");
        // A profile without a host property is skipped and the run goes on, whereas
        // UpdateProfilesPort stops at a missing port.
        if (!property)
            return true;
        const CComVariant current = ReadPropertyValue(property);
        std::string old = current.vt == VT_BSTR ? CComBSTR(tessaly::com::view(current.bstrVal)).utf8() : "";
        // An empty or non-text value gives nothing to compare with, so the previous host value for
        // this mode stands in for it.
        if (old.empty())
            old = PreviousHostValueFor(mode, identity);
        WriteLiveValue(property, host);
        // The value is written in either case, but only a real change is sent: "pc1" to "pc2"
        // marks the profile, "pc1" to "pc1" does not.
        if (old != host)
            MarkForUpdate(profile);
        return true;
    });
}

bool CCopierCore::UpdateProfilesPort() {
    HostIdentity identity;
    if (!ReadHostIdentity(identity, u"ftp"))
        return false;
    return ForEachOwnProfile(CopierElement(), identity, [&](IXMLDOMNode* profile) {
        const CComPtr<IXMLDOMNode> property = ProfileProperty(profile, "port");
        if (!property)
            return false;
        WriteLiveValue(property, identity.port);
        // The comparison is between the identity's own two ports, not with the value the profile
        // held. A move from 21 to 2121 marks each own profile; equal ports leave the opcodes
        // alone.
        if (identity.port != identity.prevport)
            MarkForUpdate(profile);
        return true;
    });
}

// Picks host and mode for automatic addressing: a static IP is used directly, otherwise the host
// name if one of the copier's DNS servers resolves it, else the current IP. On false the host is
// empty and the mode is by IP.
bool CCopierCore::ResolveAutoHostAddressing(std::string& host, LONG& mode) {
    mode = qvrHostAddressingMode_IP;
    host.clear();
    HostIdentity identity;
    if (!ReadHostIdentity(identity, u"ftp"))
        return false;
    if (identity.staticIP) {
        host = identity.hostip;
        return true;
    }
    VARIANT_BOOL canResolve = VARIANT_FALSE;
    // Until the copier is validated the primary server is asked afresh; afterwards the cached
    // answer will do. The null server means only the yes or no is wanted.
    if (FAILED(get_DNSPrimary(IsValidated() ? VARIANT_FALSE : VARIANT_TRUE, nullptr, &canResolve)))
        return false;
    // Asked only when the primary does not resolve. ReadDnsServer resets canResolve first, so the
    // value afterwards is the secondary's.
    if (canResolve != VARIANT_TRUE && FAILED(get_DNSSecondary(VARIANT_FALSE, nullptr, &canResolve)))
        return false;
    if (canResolve == VARIANT_TRUE) {
        host = identity.hostname;
        mode = qvrHostAddressingMode_DnsName;
    } else {
        host = identity.hostip;
    }
    return true;
}

// Brings the profiles in line with the hostaddressing property and returns whether that worked.
// Addressing by IP needs no step here and succeeds as soon as the host identity can be read.
bool CCopierCore::ApplyHostAddressing() {
    bool applied = false;
    try {
        const LONG addressing = ReadHostAddressing();
        HostIdentity identity;
        if (ReadHostIdentity(identity, u"ftp")) {
            applied = true;
            if (addressing != qvrAddressing_IP) {
                bool hasServer = false, canResolve = false;
                if (identity.staticIP) {
                    applied = SetHostAddressingMode(qvrHostAddressingMode_IP) == S_OK;
                } else if (FAILED(GetDnsAvailability(hasServer, canResolve))) {
                    applied = false;
                } else if (hasServer && canResolve) {
                    // Automatic addressing stores the mode through SetHostAddressingMode. A DNS
                    // name chosen by the user rewrites the hosts directly, since that method
                    // refuses everything but automatic.
                    applied = addressing == qvrAddressing_Auto
                                  ? SetHostAddressingMode(qvrHostAddressingMode_DnsName) == S_OK
                                  : RewriteProfileHosts(qvrHostAddressingMode_DnsName, {});
                } else if (addressing == qvrAddressing_Auto) {
                    // Only automatic addressing falls back to the IP. A chosen DNS name that no
                    // server resolves leaves the profiles as they are.
                    applied = SetHostAddressingMode(qvrHostAddressingMode_IP) == S_OK;
                }
            }
        }
    } catch (const std::exception&) {
        applied = false;
    }
    // A separate try, so the flag is set even when the step above failed; it records that the
    // correction was attempted, not that it succeeded.
    try {
        if (const CComPtr<IXMLDOMNode> copier = CopierElement())
            SetChildText(copier, "profilescorrected", "true", false);
    } catch (const std::exception&) {
        applied = false;
    }
    return applied;
}

// Repeats the rewrite under the mode already stored, for when the host has changed but the mode
// has not.
bool CCopierCore::ReapplyHostAddressingMode() {
    QvrHostAddressingMode mode = qvrHostAddressingMode_IP;
    return SUCCEEDED(GetHostAddressingMode(&mode)) && RewriteProfileHosts(mode, {});
}

// Stores the mode and rewrites the profiles, but only while hostaddressing is automatic; a choice
// made by the user is not overridden.
HRESULT CCopierCore::SetHostAddressingMode(QvrHostAddressingMode mode) {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        return ReportErrorRet(TLB_QVR_E_INVALID_OBJECT_COPIER, TLB_QVR_E_INVALIDOBJ);
    if (mode != qvrHostAddressingMode_IP && mode != qvrHostAddressingMode_DnsName)
        return ReportErrorRet(TLB_QVR_E_HOSTADDRESSINGMODE_INVALID, E_INVALIDARG);
    const HRESULT hr = CatchHResult([&] {
        if (ReadHostAddressing() != qvrAddressing_Auto)
            return ReportErrorRet(TLB_QVR_E_HOSTADDRESSING_SET_BY_USER, E_FAIL);
        QvrHostAddressingMode stored = qvrHostAddressingMode_IP;
        if (const HRESULT read = GetHostAddressingMode(&stored); FAILED(read))
            return read;
        SetNodeAttribute(copier, "hostaddressingmode", mode == qvrHostAddressingMode_DnsName ? "1" : "0");
        return RewriteProfileHosts(mode, {}) ? S_OK : E_UNEXPECTED;
    });
    // E_FAIL was already reported where the user's choice was found, and E_UNEXPECTED stands for a
    // failed rewrite; neither is reported here.
    if (FAILED(hr) && hr != E_FAIL && hr != E_UNEXPECTED)
        QVR::ReportError(hr, ReportingClass(), IID_IVarnoXBCopierInternal);
    return hr;
}

HRESULT CCopierCore::GetHostAddressingMode(QvrHostAddressingMode* mode) {
    if (!mode)
        return E_POINTER;
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        return ReportErrorRet(TLB_QVR_E_INVALID_OBJECT_COPIER, TLB_QVR_E_INVALIDOBJ);
    *mode = static_cast<QvrHostAddressingMode>(ReadHostAddressingMode(copier));
    return S_OK;
}

// Checks a new value before it is stored, and a failure code refuses it. Only the two addressing
// properties are examined, and only the DNS name choice needs more than a range check.
HRESULT CCopierCore::OnBeforePropertyChange(BSTR name, const VARIANT& value) {
    const std::u16string_view property = tessaly::com::view(name);
    const bool host = property == u"hostaddressing";
    if (!host && property != u"copieraddressing")
        return S_OK;
    LONG addressing = 0;
    if (!IsAddressing(value, addressing))
        return E_INVALIDARG;
    if (addressing != qvrAddressing_DnsName)
        return S_OK;
    // For copieraddressing the copier itself must have a DNS name, since GetCopierAddress looks
    // that name up. For hostaddressing a DNS server of the copier must resolve this PC instead.
    if (!host) {
        CComBSTR dnsName;
        if (const HRESULT hr = get_DNSName(&dnsName); FAILED(hr))
            return hr;
        return dnsName.Length() == 0 ? ReportError(TLB_QVR_E_INVALIDDNS) : S_OK;
    }
    VARIANT_BOOL canResolve = VARIANT_FALSE;
    // The results can be ignored because ReadDnsServer presets canResolve to false, so a failed
    // query ends in the same refusal as a negative answer.
    get_DNSPrimary(VARIANT_FALSE, nullptr, &canResolve);
    if (canResolve != VARIANT_TRUE)
        get_DNSSecondary(VARIANT_FALSE, nullptr, &canResolve);
    return canResolve == VARIANT_TRUE ? S_OK : ReportError(TLB_QVR_E_INVALIDDNS);
}

HRESULT CCopierCore::OnAfterPropertyChange(BSTR name, const VARIANT&) {
    // A change of copieraddressing needs no follow-up, because GetCopierAddress reads it anew at
    // each call.
    if (tessaly::com::view(name) != u"hostaddressing")
        return S_OK;
    return CatchHResult([&] { return ApplyHostAddressingChange(); });
}

// Turns the stored hostaddressing choice into a mode and carries it into the profiles.
HRESULT CCopierCore::ApplyHostAddressingChange() {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        return E_UNEXPECTED;
    const LONG stored = ReadHostAddressingMode(copier);
    LONG mode = qvrHostAddressingMode_IP;
    std::string host;
    switch (ReadHostAddressing()) {
    case qvrAddressing_Auto:
        // No comparison with the stored mode here: automatic addressing rewrites even when the
        // mode is the same, as the host may differ.
        if (!ResolveAutoHostAddressing(host, mode))
            return E_UNEXPECTED;
        break;
    case qvrAddressing_DnsName:
        mode = qvrHostAddressingMode_DnsName;
        // With the mode unchanged the profiles are left as they are and nothing is marked for
        // sending.
        if (stored == mode)
            return S_OK;
        break;
    default:
        // Addressing by IP, for which mode still has its initial value.
        if (stored == mode)
            return S_OK;
    }
    SetNodeAttribute(copier, "hostaddressingmode", mode == qvrHostAddressingMode_DnsName ? "1" : "0");
    // The host is filled only for automatic addressing; otherwise it is empty and
    // RewriteProfileHosts derives it from the mode.
    return RewriteProfileHosts(mode, host) ? S_OK : E_UNEXPECTED;
}

// Reapplies the stored mode to the profiles, then corrects their port. Exceptions are swallowed,
// so a failure here does not reach the caller.
void CCopierCore::LoadHostAddressingMode() {
    try {
        const CComPtr<IXMLDOMNode> copier = CopierElement();
        if (!copier)
            return;
        CComPtr<IXMLDOMNode> profile;
        throwIfFailed(copier->selectSingleNode(CComBSTR(u"profiles/profile"), &profile));
        // If the hosts cannot be rewritten, the port is not touched either.
        if (profile && !RewriteProfileHosts(ReadHostAddressingMode(copier), {}))
            return;
        // Before validation only the port is updated, which needs no DNS query. A validated copier
        // with profiles first has its addressing applied, and the port follows only if that
        // succeeded.
        if (!IsValidated())
            UpdateProfilesPort();
        else if (profile && ApplyHostAddressing())
            UpdateProfilesPort();
    } catch (const std::exception&) {
    }
}

} // namespace QVR
