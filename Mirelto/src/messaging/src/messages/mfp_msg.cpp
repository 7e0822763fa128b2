/*
 * Holds one form message to be posted together with the outcome of posting it. The request side is
 * set at construction and read as BSTRs or as bytes in the ANSI code page; the body also has an
 * overwrite variant, derived on each call. The result side is filled by the setters and can be
 * transferred to another message.
 */
#include "messaging/mfp_msg.h"

#include <cstring>

#include "com/safearray.h"
#include "os/code_page.h"

namespace QVR {
namespace {

// Empty text becomes a default CComBSTR, not one built from an empty string.
CComBSTR copyOf(const std::u16string& text) {
    return text.empty() ? CComBSTR() : CComBSTR(std::u16string_view(text));
}

// On success out owns the new array, and what it held before is freed, so it must be an
// initialized VARIANT. On failure, which includes empty text, out is left untouched.
bool bytesOf(const std::u16string& text, VARIANT* out) {
    if (!out || text.empty())
        return false;
    const std::string bytes = tessaly::os::fromUtf16(text, CP_ACP);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array)
        return false;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return false;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
    VariantClear(out);
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = array;
    return true;
}

} // namespace

CMFPMsg::CMFPMsg(std::u16string_view url, LONG bodyKind, std::u16string_view body,
                 std::u16string_view profileName, LONG operation, LONG sequence, LONG total,
                 std::u16string_view verb, std::u16string_view user, std::u16string_view password)
    : url_(url), sequence_(sequence), total_(total), verb_(verb), profileName_(profileName), user_(user),
      password_(password), operation_(operation), bodyKind_(bodyKind), body_(body) {}

CComBSTR CMFPMsg::GetUrl() const {
    return copyOf(url_);
}

void CMFPMsg::SetUrl(std::u16string_view url) {
    url_ = url;
}

CComBSTR CMFPMsg::GetVerb() const {
    return copyOf(verb_);
}

CComBSTR CMFPMsg::GetUser() const {
    return copyOf(user_);
}

CComBSTR CMFPMsg::GetPassword() const {
    return copyOf(password_);
}

CComBSTR CMFPMsg::GetProfileName() const {
    return copyOf(profileName_);
}

bool CMFPMsg::GetBody(CComBSTR& body) const {
    body = copyOf(body_);
    return true;
}

// Renames one field by appending a 2 to its name: "deskprofilename=ab&x=1" becomes
// "deskprofilename2=ab&x=1". Other fields and their order are kept.
std::u16string CMFPMsg::overwriteBody() const {
    // Fields are "name=value" joined by "&"; values are encoded, so neither character stands inside one.
    constexpr std::u16string_view field = u"deskprofilename";
    std::u16string out;
    std::size_t start = 0;
    for (;;) {
        // For the last field find returns npos, and min turns that into the end of the body.
        const std::size_t end = std::min(body_.find(u'&', start), body_.size());
        const std::u16string_view item = std::u16string_view(body_).substr(start, end - start);
        const std::size_t equals = item.find(u'=');
        // An item without an equals sign is copied whole here, since substr with npos runs to its
        // end.
        out += item.substr(0, equals);
        if (item.substr(0, equals) == field)
            out += u'2';
        if (equals != std::u16string_view::npos)
            out += item.substr(equals);
        if (end == body_.size())
            return out;
        out += u'&';
        start = end + 1;
    }
}

bool CMFPMsg::GetOverwriteBody(CComBSTR& body) const {
    body = copyOf(overwriteBody());
    return true;
}

bool CMFPMsg::GetBodyBytes(VARIANT* bytes) const {
    return bytesOf(body_, bytes);
}

bool CMFPMsg::GetOverwriteBodyBytes(VARIANT* bytes) const {
    return bytesOf(overwriteBody(), bytes);
}

void CMFPMsg::SetResult(LONG code, BYTE failed, LONG source) {
    resultCode_ = code;
    // The failure mark sticks: once nonzero, a later success changes the code and source but not
    // the mark.
    if (failed_ == 0)
        failed_ = failed;
    resultSource_ = source;
}

void CMFPMsg::SetErrorText(std::u16string_view text) {
    errorText_ = text;
}

void CMFPMsg::SetReplyText(std::u16string_view text) {
    // Tells an empty reply from no reply at all.
    replyReceived_ = 1;
    replyText_ = text;
}

CComBSTR CMFPMsg::GetErrorText() const {
    return copyOf(errorText_);
}

CComBSTR CMFPMsg::GetReplyText() const {
    return copyOf(replyText_);
}

// Overwrites the target's result completely, including a failure mark that SetResult would have
// kept. The request fields of the target stay.
void CMFPMsg::CopyResult(CMFPMsg& other) const {
    other.resultCode_ = resultCode_;
    other.errorText_ = errorText_;
    other.failed_ = failed_;
    other.resultSource_ = resultSource_;
    other.replyReceived_ = replyReceived_;
    other.replyText_ = replyText_;
}

} // namespace QVR
