// The property table of the FTP server object: SetProps, GetProps and GetAllProps.
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "XBSDKLib_proxy.h"
#include "application/quarrine_app.h"
#include "com/combstr.h"
#include "com/comvariant.h"
#include "framework/com_guard.h"
#include "server/varno_xb_quarrine.h"

namespace quarrine {

namespace {

using tessaly::com::remoting::allocArray;
using tessaly::com::remoting::freeArray;

// The order is shared with the texts in AllProperties and with its fixed indexes 0 (port) and 4
// (prevhostip), so a new or moved name means changing all three places. The name autoprofileupdate
// is known to SetProperty and GetProperty but is not listed here.
constexpr std::array<std::u16string_view, 5> kAllProperties{u"port", u"visible", u"keeporiginal",
                                                            u"backward_compatible", u"prevhostip"};

// The value as the type; a value that does not convert counts as 0.
CComVariant Converted(const VARIANT& value, VARTYPE type) {
    CComVariant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, type))) {
        converted.Clear();
        converted.vt = type;
        // The 64-bit member overlaps lVal, boolVal and bstrVal, so one assignment makes each of
        // them zero. For VT_BSTR that is a null string, which COM treats as empty.
        converted.llVal = 0;
    }
    return converted;
}

// The conversion to VT_BOOL turns any nonzero number into VARIANT_TRUE (-1), so an integer 5 is
// true. Text that is no boolean or number, such as "abc", does not convert and is false.
bool IsTrue(const VARIANT& value) {
    return Converted(value, VT_BOOL).boolVal == VARIANT_TRUE;
}

CComVariant Boolean(bool value) {
    return CComVariant(value);
}

const char16_t* TrueOrFalse(bool value) {
    return value ? u"true" : u"false";
}

} // namespace

HRESULT CVarnoXBQuarrine::SetProperty(tagFTPPROPERTY& property) {
    // Names are compared exactly, case included: "Port" is an unknown property.
    const std::u16string_view name = tessaly::com::view(property.bstrPropName);
    tessaly::ftp::CQuarrine& server = app_->Server();
    if (name == u"port") {
        server.SetPort(Converted(property.vValue, VT_I4).lVal);
    } else if (name == u"visible") {
        app_->Tray().ShowTrayIcon(IsTrue(property.vValue));
    } else if (name == u"keeporiginal") {
        server.SetKeepOriginal(IsTrue(property.vValue));
    } else if (name == u"backward_compatible") {
        server.SetBackwardCompatible(IsTrue(property.vValue));
    } else if (name == u"autoprofileupdate") {
        // The two properties kept in this object are read and written under propertyLock_; the
        // others go straight to the engine or the tray.
        std::lock_guard lock(propertyLock_);
        autoProfileUpdate_ = IsTrue(property.vValue);
    } else if (name == u"prevhostip") {
        // The converted variant is a named local because the view taken from its string must stay
        // valid until toUtf8 has run.
        const CComVariant text = Converted(property.vValue, VT_BSTR);
        std::lock_guard lock(propertyLock_);
        prevHostIp_ = tessaly::com::toUtf8(tessaly::com::view(text.bstrVal));
    } else {
        // Marks only this record; S_FALSE is a success code, so SetProps carries on with the next
        // one.
        property.lErr = 1;
        return S_FALSE;
    }
    return S_OK;
}

HRESULT CVarnoXBQuarrine::GetProperty(tagFTPPROPERTY& property) {
    const std::u16string_view name = tessaly::com::view(property.bstrPropName);
    const tessaly::ftp::CQuarrine& server = app_->Server();
    CComVariant value;
    if (name == u"port") {
        // A 32-bit integer, so that ports above 32767 stay positive.
        value = CComVariant(server.GetPort());
    } else if (name == u"visible") {
        value = Boolean(app_->Tray().IsIconVisible());
    } else if (name == u"keeporiginal") {
        value = Boolean(server.GetKeepOriginal());
    } else if (name == u"backward_compatible") {
        value = Boolean(server.IsBackwardCompatible());
    } else if (name == u"autoprofileupdate") {
        std::lock_guard lock(propertyLock_);
        value = Boolean(autoProfileUpdate_);
    } else {
        // Reached for prevhostip too: it can be set by name, but only GetAllProps gives it back.
        property.lErr = 1;
        return S_FALSE;
    }
    // Moves the value into the record, which owns it from here on; a failure of the move ends
    // GetProps.
    return value.Detach(&property.vValue);
}

HRESULT CVarnoXBQuarrine::SetProps(LONG count, tagFTPPROPERTY* properties) {
    AfterCall();
    if (count <= 0 || !properties)
        return E_INVALIDARG;
    return QVR::CatchHResult([&] {
        HRESULT answer = S_OK;
        // An unknown name does not stop the loop. With port, foo and visible, the first and last
        // are applied, foo gets lErr 1 and the whole call answers S_FALSE.
        for (LONG i = 0; i < count; ++i)
            if (SetProperty(properties[i]) == S_FALSE)
                answer = S_FALSE;
        return answer;
    });
}

HRESULT CVarnoXBQuarrine::GetProps(LONG count, tagFTPPROPERTY* properties) {
    if (count <= 0)
        return E_INVALIDARG;
    if (!properties)
        return E_POINTER;
    return QVR::CatchHResult([&] {
        HRESULT answer = S_OK;
        for (LONG i = 0; i < count; ++i) {
            // Frees what the caller left in the record, so vValue must be an initialized variant
            // on entry. An unknown name then comes back with an empty value.
            VariantClear(&properties[i].vValue);
            properties[i].lErr = 0;
            const HRESULT hr = GetProperty(properties[i]);
            // A real failure ends the loop, and the records after it keep what the caller passed.
            if (FAILED(hr))
                return hr;
            if (hr == S_FALSE)
                answer = S_FALSE;
        }
        return answer;
    });
}

HRESULT CVarnoXBQuarrine::GetAllProps(LONG* count, tagFTPPROPERTY** properties) {
    if (!count || !properties)
        return E_POINTER;
    try {
        return AllProperties(*count, *properties);
    } catch (const std::bad_alloc&) {
        app_->Logger().Log("CVarnoXBQuarrine::GetAllProps() - Inside catch");
        return E_OUTOFMEMORY;
    }
}

HRESULT CVarnoXBQuarrine::AllProperties(LONG& count, tagFTPPROPERTY*& properties) {
    count = static_cast<LONG>(kAllProperties.size());
    // Stays null until the last step, so a caller that gets a failure has no array to free.
    properties = nullptr;
    tagFTPPROPERTY* made = nullptr;
    if (FAILED(allocArray(kAllProperties.size(), made))) {
        app_->Logger().Log("CVarnoXBQuarrine::GetAllProps() - Invalid rgProperties");
        return E_OUTOFMEMORY;
    }
    const auto release = [](tagFTPPROPERTY* p) {
        freeArray(p, kAllProperties.size());
    };
    // Frees the records if one of the conversions below throws; GetAllProps turns that
    // std::bad_alloc into E_OUTOFMEMORY.
    std::unique_ptr<tagFTPPROPERTY, decltype(release)> held(made, release);
    const tessaly::ftp::CQuarrine& server = app_->Server();
    std::u16string hostIp;
    {
        std::lock_guard lock(propertyLock_);
        hostIp = tessaly::com::toUtf16(prevHostIp_);
    }
    // Read once, so that the text and the lErr of the port record agree even if the port changes
    // meanwhile.
    const int port = server.GetPort();
    // All values are text here, unlike in GetProps: port 21 is "21" and a visible icon is "true".
    const std::array<std::u16string, kAllProperties.size()> texts{
        tessaly::com::toUtf16(std::to_string(port)), TrueOrFalse(app_->Tray().IsIconVisible()),
        TrueOrFalse(server.GetKeepOriginal()), TrueOrFalse(server.IsBackwardCompatible()), hostIp};
    for (std::size_t i = 0; i < kAllProperties.size(); ++i) {
        tagFTPPROPERTY& property = made[i];
        property.bstrPropName = CComBSTR(kAllProperties[i]).Detach();
        property.vValue.vt = VT_BSTR;
        property.vValue.bstrVal = CComBSTR(texts[i]).Detach();
    }
    // Port 0 still gets its text "0" but is marked with lErr 1; an empty host address is marked
    // the same way.
    made[0].lErr = port <= 0 ? 1 : 0;
    made[4].lErr = hostIp.empty() ? 1 : 0;
    properties = held.release();
    return S_OK;
}

} // namespace quarrine
