/*
 * Fills arguments into message texts with numbered inserts ("%1", "%2!08lx!") and into printf
 * formats that take them in order. Both scanners hand each insert to formatInsert, which reads the
 * flags, width, precision and length itself and formats a typed FormatArg, so a wrong format
 * cannot misread an argument. An insert that cannot be formatted is copied as written. The
 * formatMessageFrom functions first look the text up in a module or system table and then format
 * it.
 */
#include "os/format_message.h"

#include "os/code_page.h"
#include "os/message_table.h"

namespace tessaly::os {
namespace {

constexpr std::string_view hardBreak = "\r\n";
// Marks a hard line break in the text while regular breaks are turned into spaces; never in UTF-8 text.
constexpr char hardBreakMark = '\xFF';

// A plain range check does not depend on the locale and also takes negative char values, which
// std::isdigit must not be given.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The printf flags, width and precision of one insert ("-08", ".3", "#x" without its conversion letter).
struct Layout {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    std::size_t width = 0;
    std::optional<std::size_t> precision;
};

// Pads text to the layout's width; digits are padded with zeros after any sign or prefix when asked.
std::string pad(std::string text, const Layout& layout, std::size_t signLength) {
    // Width is a minimum counted in bytes; longer text is never cut here.
    if (text.size() >= layout.width)
        return text;
    const std::size_t fill = layout.width - text.size();
    // Tested before the zero flag, so "-" wins over "0" as in printf.
    if (layout.left)
        return text + std::string(fill, ' ');
    // A precision switches zero filling off. The zeros go behind the sign: "-5" with width 4 and a
    // sign length of 1 becomes "-005".
    if (layout.zero && !layout.precision)
        return text.insert(signLength, fill, '0');
    return std::string(fill, ' ') + text;
}

// Takes the magnitude and the sign apart, so the smallest 64-bit value needs no special case.
std::string formatInteger(std::uint64_t magnitude, bool negative, char conversion, const Layout& layout) {
    const unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
    const char* digits = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string body;
    // Gives no digits at all for zero; the minimum below supplies the "0".
    for (std::uint64_t rest = magnitude; rest != 0; rest /= base)
        body.insert(body.begin(), digits[rest % base]);
    // Without a precision at least one digit is written. An explicit precision of 0 leaves the
    // value zero empty, as printf does.
    const std::size_t minimum = layout.precision.value_or(1);
    if (body.size() < minimum)
        body.insert(0, minimum - body.size(), '0');
    std::string sign;
    if (negative)
        sign = "-";
    else if ((conversion == 'd' || conversion == 'i') && layout.plus)
        sign = "+";
    else if ((conversion == 'd' || conversion == 'i') && layout.space)
        sign = " ";
    else if (layout.alternate && magnitude != 0 && base == 16)
        sign = conversion == 'X' ? "0X" : "0x";
    else if (layout.alternate && base == 8 && (body.empty() || body.front() != '0'))
        sign = "0";
    // The sign length keeps zeros behind the prefix: 255 with "#06x" is "0xff" here and becomes
    // "0x00ff".
    return pad(sign + body, layout, sign.size());
}

// Gives the text of an argument of whichever type, also for a conversion that does not fit it.
// Wide text that is not valid UTF-16 raises CodePageError, which the callers of formatInsert
// catch.
std::string narrowText(const FormatArg& arg) {
    if (const auto* number = std::get_if<std::int64_t>(&arg))
        return std::to_string(*number);
    if (const auto* wide = std::get_if<std::u16string>(&arg))
        return utf16ToUtf8(*wide);
    return std::get<std::string>(arg);
}

// One insert with its printf format ("d", "5.2s", "08lx", ...); nullopt when the format cannot be applied.
std::optional<std::string> formatInsert(std::string_view spec, const FormatArg& arg) {
    // An insert without a format is text. This also makes sure that back() below has a character
    // to read.
    if (spec.empty())
        spec = "s";
    const char conversion = spec.back();
    Layout layout;
    bool wide64 = false;
    std::size_t i = 0;
    // The test of i + 1 in this and the next loops keeps the last character out, as that is the
    // conversion letter.
    for (; i + 1 < spec.size() && std::string_view("-+ #0").find(spec[i]) != std::string_view::npos; ++i) {
        layout.left |= spec[i] == '-';
        layout.plus |= spec[i] == '+';
        layout.space |= spec[i] == ' ';
        layout.alternate |= spec[i] == '#';
        layout.zero |= spec[i] == '0';
    }
    for (; i + 1 < spec.size() && isDigit(spec[i]); ++i)
        layout.width = layout.width * 10 + static_cast<std::size_t>(spec[i] - '0');
    if (i + 1 < spec.size() && spec[i] == '.') {
        // A point without digits means precision 0, which differs from no precision.
        layout.precision = 0;
        for (++i; i + 1 < spec.size() && isDigit(spec[i]); ++i)
            *layout.precision = *layout.precision * 10 + static_cast<std::size_t>(spec[i] - '0');
    }
    // Whatever stands between the numbers and the letter. In "08lx" the zero is a flag, 8 the
    // width, and "l" is left here.
    const std::string_view length = spec.substr(i, spec.size() - 1 - i);
    if (length == "ll" || length == "I64")
        wide64 = true;
    else if (!length.empty() && length != "l" && length != "h" && length != "w" && length != "hh")
        return std::nullopt;

    const auto* number = std::get_if<std::int64_t>(&arg);
    switch (conversion) {
    case 'd':
    case 'i': {
        // Text given to a number conversion is shown as text instead of being refused.
        if (!number)
            return pad(narrowText(arg), layout, 0);
        // Without "ll" or "I64" only the low 32 bits count: 4294967295 prints as -1 with "d".
        const std::int64_t value = wide64 ? *number : static_cast<std::int32_t>(*number);
        const bool negative = value < 0;
        // Negating in unsigned arithmetic is defined for the smallest value as well, where
        // negating the signed one would overflow.
        const std::uint64_t magnitude =
            negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        return formatInteger(magnitude, negative, conversion, layout);
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        if (!number)
            return pad(narrowText(arg), layout, 0);
        // The same cut for unsigned output: -1 gives ffffffff with "x" and sixteen f with "llx".
        return formatInteger(wide64 ? static_cast<std::uint64_t>(*number)
                                    : static_cast<std::uint32_t>(*number),
                             false, conversion, layout);
    case 'c':
        if (!number)
            return pad(narrowText(arg).substr(0, 1), layout, 0);
        // The low 16 bits of the number are taken as one UTF-16 unit.
        return pad(utf16ToUtf8(std::u16string(1, static_cast<char16_t>(*number))), layout, 0);
    case 's':
    case 'S': {
        std::string text = narrowText(arg);
        // For text the precision is a maximum, not a minimum: ".3s" turns "abcdef" into "abc".
        if (layout.precision && *layout.precision < text.size())
            text.resize(*layout.precision);
        // Text is filled with blanks even when the format has the zero flag.
        layout.zero = false;
        return pad(std::move(text), layout, 0);
    }
    default:
        return std::nullopt;
    }
}

// Breaks each line longer than width at its last blank within the width (or at the width when it has none).
std::string wrap(std::string_view text, unsigned width) {
    std::string out;
    // Both positions are offsets into out, while column counts characters, so UTF-8 text is
    // measured by character and not by byte.
    std::size_t lineStart = 0, lastBlank = std::string::npos, column = 0;
    for (const char c : text) {
        if (c == hardBreakMark) {
            out += c;
            lineStart = out.size();
            lastBlank = std::string::npos;
            column = 0;
            continue;
        }
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
            out += c; // continuation byte: same character
            continue;
        }
        // The break comes only when a further character arrives, so a text that exactly fills its
        // last line gets no break after it. The width must not be 0 here, which formatMessage sees
        // to.
        if (column == width) {
            if (lastBlank != std::string::npos) {
                // The mark takes the place of the blank, so later offsets stay valid. With width
                // 5, "ab cdef" holds "ab cd" when "e" arrives, and the blank at offset 2 becomes
                // the break.
                out.replace(lastBlank, 1, 1, hardBreakMark);
                lineStart = lastBlank + 1;
            } else {
                out += hardBreakMark;
                lineStart = out.size();
            }
            lastBlank = std::string::npos;
            column = 0;
            // Counts the characters that moved to the new line; in that example "cd" makes the
            // column 2.
            for (std::size_t i = lineStart; i < out.size(); ++i)
                column += (static_cast<unsigned char>(out[i]) & 0xC0) != 0x80;
        }
        // Taken before the append, so it is the offset of the blank itself.
        if (c == ' ')
            lastBlank = out.size();
        out += c;
        ++column;
    }
    return out;
}

} // namespace

std::string formatMessage(std::string_view text, const FormatOptions& options,
                          std::span<const FormatArg> args) {
    // With a width set, line breaks in the source text become blanks and only "%n" forces a break.
    const bool oneLine = options.maxWidth != 0;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (!oneLine) {
                out += c;
            } else {
                // A pair of "\r\n" becomes one blank, not two.
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
                out += ' ';
            }
            continue;
        }
        if (c != '%' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        // "%0" ends the message: the rest of the text is dropped, and no line break is added.
        if (next == '0')
            break;
        if (!isDigit(next)) {
            ++i;
            switch (next) {
            case 'n':
                // The mark lets wrap start a new line count at this point; it becomes "\r\n" at
                // the end.
                out += oneLine ? std::string(1, hardBreakMark) : std::string(hardBreak);
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                out += next; // "%%", "%.", "%!", "% " and any other character stand for themselves
            }
            continue;
        }
        // An insert number has at most two digits, so "%123" is insert 12 followed by the text
        // "3".
        std::size_t end = i + 2;
        if (end < text.size() && isDigit(text[end]))
            ++end;
        // The first digit is not 0 here, so the index is at least 1 and subtracting 1 below cannot
        // wrap around.
        const std::size_t index = std::stoul(std::string(text.substr(i + 1, end - i - 1)));
        std::string_view spec;
        if (end < text.size() && text[end] == '!') {
            // Without a closing "!" the opening one is ordinary text after the insert.
            const auto close = text.find('!', end + 1);
            if (close != std::string_view::npos) {
                spec = text.substr(end + 1, close - end - 1);
                end = close + 1;
            }
        }
        const std::string_view written = text.substr(i, end - i);
        std::optional<std::string> value;
        if (!options.ignoreInserts && index <= args.size()) {
            try {
                value = formatInsert(spec, args[index - 1]);
            } catch (const CodePageError&) {
                // a wide insert that is no valid UTF-16 stays as written
            }
        }
        // The value is appended without being scanned again, so percent signs and line breaks
        // inside an argument stay as they are.
        out += value ? *value : std::string(written);
        i = end - 1;
    }
    // The full mask as width means no limit: source breaks are still turned into blanks, but no
    // line is wrapped.
    if (oneLine && options.maxWidth != FORMAT_MESSAGE_MAX_WIDTH_MASK)
        out = wrap(out, options.maxWidth);
    std::string result;
    result.reserve(out.size());
    for (const char c : out) {
        if (c == hardBreakMark)
            result += hardBreak;
        else
            result += c;
    }
    return result;
}

std::string formatPrintf(std::string_view format, std::span<const FormatArg> args) {
    constexpr std::string_view conversions = "diuxXocsS";
    constexpr std::string_view specChars = "-+ #0123456789.lhwI";
    std::string out;
    out.reserve(format.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        // Collects everything that may stand before the conversion letter and stops at the first
        // other character.
        while (end < format.size() && specChars.find(format[end]) != std::string_view::npos)
            ++end;
        std::optional<std::string> value;
        if (end < format.size() && conversions.find(format[end]) != std::string_view::npos) {
            ++end;
            // With no argument left, the insert stays in the output as written.
            if (next < args.size()) {
                try {
                    value = formatInsert(format.substr(i + 1, end - i - 1), args[next]);
                } catch (const CodePageError&) {
                    // a wide insert that is no valid UTF-16 stays as written
                }
                // An insert that could not be formatted does not use up its argument; the next
                // insert gets it.
                if (value)
                    ++next;
            }
        }
        out += value ? *value : std::string(format.substr(i, end - i));
        // If no conversion letter was found, end stands at the odd character, which the next round
        // handles: "%5y" writes "%5" and then "y".
        i = end - 1;
    }
    return out;
}

namespace {

std::optional<std::string> formatFound(DWORD flags, std::optional<std::string_view> text, DWORD id,
                                       std::span<const FormatArg> args) {
    // The system table is only a second choice, asked when the module had no such message.
    if (!text && (flags & FORMAT_MESSAGE_FROM_SYSTEM))
        text = findSystemMessage(SystemMessages::System, id);
    if (!text)
        return std::nullopt;
    // The width travels in the low bits of the flags, so it is masked out of them.
    const FormatOptions options{flags & FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0};
    return formatMessage(*text, options, args);
}

} // namespace

std::optional<std::string> formatMessageFrom(DWORD flags, const ResourceModule* module, DWORD id,
                                             LANGID language, std::span<const FormatArg> args) {
    std::optional<std::string_view> text;
    // The module flag with a null module finds nothing, which leaves the system table if its flag
    // is set.
    if ((flags & FORMAT_MESSAGE_FROM_HMODULE) && module)
        text = findModuleMessage(*module, id, language);
    return formatFound(flags, text, id, args);
}

// The same lookup with a built-in table in the place of a module's resources.
std::optional<std::string> formatMessageFrom(DWORD flags, SystemMessages moduleTable, DWORD id,
                                             std::span<const FormatArg> args) {
    std::optional<std::string_view> text;
    if (flags & FORMAT_MESSAGE_FROM_HMODULE)
        text = findSystemMessage(moduleTable, id);
    return formatFound(flags, text, id, args);
}

} // namespace tessaly::os
