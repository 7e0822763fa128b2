// CHTTPRequestGen: fills a copier's profile form for one profile. The copier description names the form's
// fields by placeholder tokens; each token's value comes from the profile, the transfer service's accounts
// or a fixed text, is converted to the copier's code page and encoded into an
// application/x-www-form-urlencoded body.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/hresult.h"

namespace QVR {

inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// A body that Generate made.
struct FormBody {
    std::u16string text;
    bool carriesSecret = false; // a non-empty ftp:PASSWORD value is one of its fields
};

// A form field whose value cannot be posted; the profile's message fails without being sent. The text
// names the field, never its value.
class FormValueError : public std::runtime_error {
public:
    FormValueError(HRESULT hr, const std::string& text) : std::runtime_error(text), hr_(hr) {}
    HRESULT hr() const noexcept { return hr_; }

private:
    HRESULT hr_;
};

class CHTTPRequestGen {
public:
    // A token's value as ANSI code page text; throws FormValueError when the value cannot be had.
    using ValueFunction = std::string (CHTTPRequestGen::*)();
    struct TokenSlot {
        std::string token;
        ValueFunction function = nullptr;
    };
    static constexpr std::size_t tokenSlots = 50;

    // The three nodes stay owned by the caller and must outlive the generator.
    CHTTPRequestGen(IXMLDOMNode* copierDescription, IXMLDOMNode* profile,
                    IXMLDOMDocument* applicationDocument);
    virtual ~CHTTPRequestGen() = default;
    CHTTPRequestGen(const CHTTPRequestGen&) = delete;
    CHTTPRequestGen& operator=(const CHTTPRequestGen&) = delete;

    // Slots 0 to 8: PROFILENAME, PROFILESORT, PROFILEPATH, HOSTIP, HOSTPORT, ftp:USER, ftp:PASSWORD,
    // BUTTONDEL, BUTTONADD.
    virtual void InitTokenTable();
    // The copier description's code page (CodePageOfDescription).
    virtual UINT GetCodePage();

    // The function of the first slot whose token equals the text exactly; none when no slot does.
    ValueFunction FindToken(std::string_view token) const;
    // The form body of the operation; none when the operation has no form in that mode. A field without a
    // name attribute or a description without a first child throws ComError(E_POINTER); a value that cannot
    // be posted throws FormValueError.
    virtual std::optional<FormBody> Generate(LONG operation, bool deleteMode);
    // The upper-cased action of the operation's form; null when there is none.
    virtual CComBSTR GetMethod(LONG operation, bool deleteMode);

    // The value functions. Property texts are read in their stored form and decoded; a missing property
    // gives "".
    std::string GetProfileName();
    std::string GetProfileSort();
    std::string GetProfilePath();
    std::string GetHostIP();
    std::string GetHostPort();
    std::string GetFtpUser();
    // The password of the transfer service's account that the profile's transfer_service_user names; "" for
    // an empty user. A missing account or an unreadable password throws FormValueError.
    std::string GetFtpPassword();
    std::string GetButtonValue();
    std::string GetTransferService();

protected:
    // The value of the form field fieldName from the token's function; the body is marked as carrying a
    // secret for a non-empty password. A value that cannot be had throws FormValueError naming the field.
    std::string FieldValue(ValueFunction function, const std::string& fieldName, FormBody& body);

    std::array<TokenSlot, tokenSlots> tokens_;

private:
    // The stored text of the profile's property, "" when it is missing or cannot be read.
    std::string StoredPropertyText(std::string_view name) const;

    IXMLDOMNode* description_;
    IXMLDOMNode* profile_;
    IXMLDOMDocument* applicationDocument_;
};

} // namespace QVR
