#include "validation/record_error_infos.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "com/bstr.h"
#include "com/guidtext.h"
#include "com/taskmem.h"

namespace QVR {
namespace {

// Characters of XML 1.0 among UTF-16 units: tab, line feed, carriage return and everything from the blank
// on but U+FFFE and U+FFFF (toUtf16 leaves no unpaired surrogate).
bool isXmlUnit(char16_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

// The text as element content: malformed UTF-8 and characters XML cannot carry become U+FFFD, and the
// five special characters become references.
std::string escaped(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : tessaly::com::toUtf16(text)) {
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'\'':
            out += u"&apos;";
            break;
        default:
            out.push_back(isXmlUnit(c) ? c : u'\uFFFD');
        }
    }
    return tessaly::com::toUtf8(out);
}

std::string element(std::string_view name, std::string_view content) {
    return "<" + std::string(name) + ">" + std::string(content) + "</" + std::string(name) + ">";
}

} // namespace

std::string ErrorInfoElement(HRESULT hr, std::string_view source, REFIID iid, std::string_view description) {
    // A message's closing line break (a blank once the message is one line) is not part of its text.
    while (!description.empty() &&
           (description.back() == ' ' || description.back() == '\r' || description.back() == '\n'))
        description.remove_suffix(1);
    char code[16];
    std::snprintf(code, sizeof code, "0x%lx", static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    return "<ErrorInfo>" + element("HR", code) + element("Source", escaped(source)) +
           element("GUID", tessaly::com::formatGuid(iid)) + element("Description", escaped(description)) +
           element("HelpFile", "") + element("HelpContextID", "") + "</ErrorInfo>";
}

std::optional<std::string> RecordText(const ValidationRecord& record) {
    if (record.textLength == 0 || !record.text)
        return std::nullopt;
    std::u16string wide(record.textLength / 2, u'\0');
    std::memcpy(wide.data(), record.text, wide.size() * 2);
    if (const auto end = wide.find(u'\0'); end != std::u16string::npos)
        wide.resize(end);
    return tessaly::com::toUtf8(wide);
}

bool SetRecordText(ValidationRecord& record, std::string_view utf8) {
    if (record.textLength != 0)
        CoTaskMemFree(record.text);
    record.text = nullptr;
    record.textLength = 0;
    const std::u16string wide = tessaly::com::toUtf16(utf8);
    const std::size_t bytes = (wide.size() + 1) * sizeof(char16_t);
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
    if (!block)
        return false;
    std::memcpy(block, wide.c_str(), bytes);
    record.text = block;
    record.textLength = static_cast<ULONG>(bytes);
    return true;
}

} // namespace QVR
