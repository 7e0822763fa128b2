/*
 * Extends the thread's error information, kept as an XML document in the error object's
 * description. A caller takes the chain with takeChain, adds its own entry with appendEntry and
 * hands the result to publishChain. Between the first and the last step the thread holds no error
 * information, so a caller that stops midway leaves it without any. EntryForm decides how codes
 * are written and how strictly earlier information is converted.
 */
#include "error_chain.h"

#include "com/combstr.h"
#include "com/comptr.h"
#include "com/guidtext.h"
#include "xml/error.h"

namespace QVR::detail {
namespace {

constexpr std::string_view rootName = "ErrorInfos";

std::optional<std::string> nonEmpty(CComBSTR& text) {
    return text.Length() ? std::optional<std::string>(text.utf8()) : std::nullopt;
}

} // namespace

// Leading zeros are dropped but the last digit is kept, so in a report 0x00000057 becomes "0x57"
// and S_OK becomes "0x0".
std::string hexCode(HRESULT hr, EntryForm form) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto value = static_cast<std::uint32_t>(hr);
    std::string text = form == EntryForm::Report ? "0x" : "";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const unsigned digit = (value >> shift) & 15u;
        started = started || digit != 0 || shift == 0;
        if (started)
            text += digits[digit];
    }
    return text;
}

tessaly::xml::Document takeChain(bool take, HRESULT hr, EntryForm form) {
    CComPtr<IErrorInfo> earlier;
    // GetErrorInfo clears the thread's slot as it reads it, so it runs even when take is false:
    // that is how unrelated information is dropped.
    GetErrorInfo(0, &earlier);
    tessaly::xml::Document document;
    if (take && earlier) {
        CComBSTR description;
        if (SUCCEEDED(earlier->GetDescription(&description)) && document.loadXml(description.utf8()) &&
            document.documentElement())
            return document;
        // The earlier description gave no document, so a root has to exist before the conversion,
        // which appends to documentElement.
        document.node().appendChild(document.createElement(rootName));
        appendEarlierEntry(earlier, document, hr, form);
    }
    if (!document.documentElement())
        document.node().appendChild(document.createElement(rootName));
    return document;
}

void appendEntry(const tessaly::xml::Document& document,
                 std::initializer_list<std::pair<std::string_view, std::optional<std::string>>> children) {
    const tessaly::xml::Node entry =
        document.documentElement().appendChild(document.createElement("ErrorInfo"));
    for (const auto& [name, text] : children) {
        // An absent value leaves its element out, while a present but empty string still gives an
        // empty element.
        if (!text)
            continue;
        const tessaly::xml::Node child = entry.appendChild(document.createElement(name));
        child.setText(*text);
    }
}

void appendEarlierEntry(IErrorInfo* earlier, const tessaly::xml::Document& document, HRESULT hr,
                        EntryForm form) {
    const bool stopAtFailure = form == EntryForm::Raise;
    try {
        const tessaly::xml::Node entry =
            document.documentElement().appendChild(document.createElement("ErrorInfo"));
        const auto add = [&](std::string_view name, const std::string& text) {
            entry.appendChild(document.createElement(name)).setText(text);
        };
        // IErrorInfo carries no HRESULT, so the converted entry gets the code of the report that
        // follows it.
        add("HR", hexCode(hr, form));
        const auto text = [&](std::string_view name, HRESULT (IErrorInfo::*get)(BSTR*)) {
            CComBSTR value;
            if (FAILED((earlier->*get)(&value)))
                return false;
            if (const auto present = nonEmpty(value))
                add(name, *present);
            return true;
        };
        // The getter stands before the && so that it runs in both forms; only its failure, not an
        // empty text, can end the entry.
        if (!text("Source", &IErrorInfo::GetSource) && stopAtFailure)
            return;
        GUID guid{};
        if (SUCCEEDED(earlier->GetGUID(&guid)))
            add("GUID", tessaly::com::formatGuid(guid));
        else if (stopAtFailure)
            return;
        if (!text("Description", &IErrorInfo::GetDescription) && stopAtFailure)
            return;
        if (!text("HelpFile", &IErrorInfo::GetHelpFile) && stopAtFailure)
            return;
        DWORD context = 0;
        if (SUCCEEDED(earlier->GetHelpContext(&context)) && context)
            add("HelpContextID", std::to_string(context));
    } catch (const tessaly::xml::Error&) {
        // the new entry follows what was converted
    }
}

void publishChain(const tessaly::xml::Document& document, REFIID iid, std::string_view source,
                  DWORD helpContext, std::string_view helpFile) {
    CComPtr<ICreateErrorInfo> created;
    if (FAILED(CreateErrorInfo(&created)))
        return;
    created->SetGUID(iid);
    if (!source.empty()) {
        CComBSTR text(source);
        created->SetSource(text);
    }
    if (helpContext)
        created->SetHelpContext(helpContext);
    if (!helpFile.empty()) {
        CComBSTR text(helpFile);
        created->SetHelpFile(text);
    }
    CComBSTR description{std::string_view(document.xml())};
    created->SetDescription(description);
    // The created object is also the IErrorInfo. SetErrorInfo takes its own reference, so both
    // pointers here can release theirs.
    CComQIPtr<IErrorInfo> info(created.p);
    if (info)
        SetErrorInfo(0, info);
}

} // namespace QVR::detail
