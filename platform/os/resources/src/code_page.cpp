/*
 * Converts text between code pages with iconv. A code page number is looked up in a fixed table to
 * get a charset name, and a short-lived Converter opens an iconv handle for one pair and runs a
 * whole text through it. The strict conversion throws CodePageError on a character it cannot
 * convert. The substituting one goes through UTF-32LE first, so that damaged input still throws
 * while characters that the target lacks become "?". The UTF-16 functions use the strict
 * conversion and only view its bytes as 16-bit units.
 */
#include "os/code_page.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include <iconv.h>

namespace tessaly::os {
namespace {

// UTF-32LE, one unit per character: the form a substituting conversion goes through.
constexpr UINT kUtf32 = 12000;

// toUtf16 and fromUtf16 take UTF-16LE bytes as char16_t values without swapping them, which holds
// only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "UTF-16 text is kept little-endian in memory");

struct CodePageName {
    UINT codePage;
    const char* charset;
};

// Several numbers may share a charset, but each number stands here once, so the order of the rows
// does not matter to the search.
constexpr CodePageName codePages[] = {
    {CP_ACP, "UTF-8"},     {CP_OEMCP, "UTF-8"},      {CP_THREAD_ACP, "UTF-8"}, {37, "IBM037"},
    {437, "CP437"},        {500, "IBM500"},          {737, "CP737"},           {775, "CP775"},
    {850, "CP850"},        {852, "CP852"},           {855, "CP855"},           {857, "CP857"},
    {860, "CP860"},        {861, "CP861"},           {862, "CP862"},           {863, "CP863"},
    {864, "CP864"},        {865, "CP865"},           {866, "CP866"},           {869, "CP869"},
    {874, "CP874"},        {932, "CP932"},           {936, "CP936"},           {949, "CP949"},
    {950, "CP950"},        {CP_UTF16LE, "UTF-16LE"}, {1201, "UTF-16BE"},       {1250, "CP1250"},
    {1251, "CP1251"},      {1252, "CP1252"},         {1253, "CP1253"},         {1254, "CP1254"},
    {1255, "CP1255"},      {1256, "CP1256"},         {1257, "CP1257"},         {1258, "CP1258"},
    {1361, "JOHAB"},       {10000, "MACINTOSH"},     {12000, "UTF-32LE"},      {12001, "UTF-32BE"},
    {20127, "ASCII"},      {20866, "KOI8-R"},        {20932, "EUC-JP"},        {21866, "KOI8-U"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},    {28593, "ISO-8859-3"},    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},    {28597, "ISO-8859-7"},    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"},   {28605, "ISO-8859-15"},   {50220, "ISO-2022-JP"},
    {51932, "EUC-JP"},     {51936, "EUC-CN"},        {51949, "EUC-KR"},        {54936, "GB18030"},
    {65000, "UTF-7"},      {CP_UTF8, "UTF-8"},
};

// Owns one iconv handle for one direction. The destructor closes it, so a copy would close it
// twice.
class Converter {
public:
    Converter(UINT from, UINT to) {
        const auto source = codePageCharset(from), target = codePageCharset(to);
        // When both are unknown, the message names the source.
        if (!source || !target)
            throw CodePageError("unknown code page " + std::to_string(source ? to : from));
        // iconv_open takes the target first, the reverse of this constructor's order.
        handle_ = ::iconv_open(target->c_str(), source->c_str());
        // Throwing from the constructor means the destructor does not run, so the invalid handle
        // is never passed to iconv_close.
        if (handle_ == reinterpret_cast<iconv_t>(-1))
            throw CodePageError("code page " + std::to_string(from) + " or " + std::to_string(to) +
                                " is not available");
    }
    ~Converter() { ::iconv_close(handle_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // With `unit` set (the source is UTF-32LE), a source character the target lacks is replaced by the
    // default character, fed through the same conversion so that a stateful target stays consistent.
    std::string run(std::string_view text, bool* substituted = nullptr) {
        // One UTF-32LE unit. Its size is also the step by which a rejected source character is
        // skipped below.
        static constexpr char defaultCharacter[] = {'?', 0, 0, 0};
        // A first guess that doubles on E2BIG. The 16 extra bytes keep the size above zero for
        // empty text, as doubling zero would never make room.
        std::string out(text.size() * 2 + 16, '\0');
        char* in = const_cast<char*>(text.data());
        std::size_t inLeft = text.size();
        std::size_t done = 0;
        bool flushing = false; // the last call, without input, ends a stateful encoding
        for (;;) {
            // Computed anew in each round, because a resize may have moved the buffer.
            char* to = out.data() + done;
            std::size_t outLeft = out.size() - done;
            const std::size_t result =
                ::iconv(handle_, flushing ? nullptr : &in, flushing ? nullptr : &inLeft, &to, &outLeft);
            // iconv moves its pointers and counts even when it fails, so the output written before
            // the error is kept.
            done = out.size() - outLeft;
            if (result == static_cast<std::size_t>(-1)) {
                // After EILSEQ the input pointer stands at the rejected character, not behind it.
                if (errno == EILSEQ && substituted && inLeft >= sizeof defaultCharacter) {
                    char* replacement = const_cast<char*>(defaultCharacter);
                    std::size_t replacementLeft = sizeof defaultCharacter;
                    to = out.data() + done;
                    outLeft = out.size() - done;
                    if (::iconv(handle_, &replacement, &replacementLeft, &to, &outLeft) ==
                        static_cast<std::size_t>(-1)) {
                        if (errno != E2BIG)
                            throw CodePageError("the target has no default character");
                        // The input has not moved yet, so the next round meets the same character
                        // and tries the replacement again with more room.
                        out.resize(out.size() * 2);
                        continue;
                    }
                    done = out.size() - outLeft;
                    in += sizeof defaultCharacter;
                    inLeft -= sizeof defaultCharacter;
                    *substituted = true;
                    continue;
                }
                // What remains is EILSEQ in a strict run, or EINVAL for a sequence cut off at the
                // end of the text.
                if (errno != E2BIG)
                    throw CodePageError(errno == EILSEQ ? "invalid or unrepresentable character"
                                                        : "truncated character");
                out.resize(out.size() * 2);
                continue;
            }
            if (flushing)
                break;
            // A stateful target such as ISO-2022-JP needs a closing escape sequence. If that does
            // not fit, the flag stays set and only the flush is repeated.
            flushing = true;
        }
        out.resize(done);
        return out;
    }

private:
    iconv_t handle_;
};

} // namespace

std::optional<std::string> codePageCharset(UINT codePage) {
    const auto found = std::ranges::find(codePages, codePage, &CodePageName::codePage);
    if (found == std::end(codePages))
        return std::nullopt;
    return found->charset;
}

bool isCodePageAvailable(UINT codePage) {
    try {
        // The temporary closes its handle at once. Both directions must open for the code page to
        // count as available.
        Converter(codePage, CP_UTF8);
        Converter(CP_UTF8, codePage);
        return true;
    } catch (const CodePageError&) {
        return false;
    }
}

std::string convertCodePage(std::string_view text, UINT from, UINT to) {
    return Converter(from, to).run(text);
}

SubstitutedText convertCodePageSubstituting(std::string_view text, UINT from, UINT to) {
    // This step is strict, so invalid source bytes throw here. In the next step EILSEQ can then
    // only mean that the target lacks the character.
    const std::string wide = convertCodePage(text, from, kUtf32);
    SubstitutedText out;
    out.text = Converter(kUtf32, to).run(wide, &out.substituted);
    return out;
}

std::u16string toUtf16(std::string_view text, UINT codePage) {
    const std::string bytes = convertCodePage(text, codePage, CP_UTF16LE);
    // Counts 16-bit units, not characters: one outside the basic plane takes two.
    std::u16string out(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

std::string fromUtf16(std::u16string_view text, UINT codePage) {
    return convertCodePage(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2),
                           CP_UTF16LE, codePage);
}

} // namespace tessaly::os
