// CMFPMsg: one request for one profile, and afterwards its outcome.
#pragma once

#include <string>
#include <string_view>

#include "com/combstr.h"
#include "com/types.h"
#include "com/variant.h"

namespace QVR {

class CMFPMsg {
public:
    static constexpr LONG textBody = 1;

    CMFPMsg(std::u16string_view url, LONG bodyKind, std::u16string_view body, std::u16string_view profileName,
            LONG operation, LONG sequence, LONG total, std::u16string_view verb, std::u16string_view user,
            std::u16string_view password);

    // Each text getter gives a copy, null when the field is empty.
    CComBSTR GetUrl() const;
    void SetUrl(std::u16string_view url);
    CComBSTR GetVerb() const;
    CComBSTR GetUser() const;
    CComBSTR GetPassword() const;
    CComBSTR GetProfileName() const;
    LONG GetSequence() const { return sequence_; }
    LONG GetTotal() const { return total_; }
    LONG GetOperation() const { return operation_; }

    LONG GetBodyKind() const { return bodyKind_; }
    bool GetBody(CComBSTR& body) const;
    // The body with the field named exactly "deskprofilename" renamed "deskprofilename2": the form of the
    // second, overwriting post.
    bool GetOverwriteBody(CComBSTR& body) const;
    // The body (respectively the overwrite body) in the ANSI code page as a VT_ARRAY | VT_UI1 variant
    // without terminator; false when the body is empty or the array cannot be made.
    bool GetBodyBytes(VARIANT* bytes) const;
    bool GetOverwriteBodyBytes(VARIANT* bytes) const;

    // Whether the request carries a secret: a copier password, or a form with a non-empty ftp:PASSWORD
    // value (MarkBodySecret). Such a request never goes over plain http.
    bool CarriesSecret() const { return !password_.empty() || bodySecret_; }
    void MarkBodySecret() { bodySecret_ = true; }

    // code and source replace theirs; the failed flag takes the first non-zero flag and keeps it.
    void SetResult(LONG code, BYTE failed, LONG source);
    void SetErrorText(std::u16string_view text);
    void SetReplyText(std::u16string_view text);
    LONG GetResultCode() const { return resultCode_; }
    LONG GetResultSource() const { return resultSource_; }
    BYTE GetFailedFlag() const { return failed_; }
    CComBSTR GetErrorText() const;
    bool GetReplyReceived() const { return replyReceived_ != 0; }
    CComBSTR GetReplyText() const;
    // Copies the result code, error text, failed flag, result source, reply flag and reply text into other.
    void CopyResult(CMFPMsg& other) const;

private:
    std::u16string overwriteBody() const;

    std::u16string url_;
    LONG resultSource_ = 0;
    BYTE failed_ = 0;
    LONG sequence_;
    LONG total_;
    std::u16string verb_;
    LONG resultCode_ = 0;
    std::u16string errorText_;
    std::u16string profileName_;
    std::u16string user_;
    std::u16string password_;
    LONG operation_;
    LONG replyReceived_ = 0;
    std::u16string replyText_;
    LONG bodyKind_;
    std::u16string body_;
    bool bodySecret_ = false;
};

} // namespace QVR
