/*
 * Builds an XSLT 1.0 stylesheet that shows a copier's properties as an HTML table. The fixed text
 * is cut into five pieces, and FillPropertiesStylesheet joins them with four caller values, each
 * escaped for the place where it lands: two in image attributes, two in element text. Model,
 * location, status and serial number are not filled in here; the sheet selects them from its input
 * document when the transformation runs.
 */
#include "driver/properties_stylesheet.h"

#include <array>

namespace QVR {
namespace {

// The sheet in the order of its places: logo URL, picture URL, name, address.
constexpr std::array<std::string_view, 5> kSheet{
    R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<table border="0" cellpadding="0" cellspacing="0" style="border: 1px solid #CCCCCC; font-family: Arial, Helvetica, sans-serif; font-size: 9pt">
<tr>
<td bgcolor="#CC0000" width="8" rowspan="8"></td>
<td bgcolor="#CC0000" colspan="2" style="color: #FFFFFF; font-weight: bold; padding: 3px">Copier Properties</td>
<td bgcolor="#CC0000" align="right" style="padding: 3px"><img width="68" height="13" alt="" src=")",
    R"("/></td>
</tr>
<tr>
<td rowspan="7" valign="top" style="padding: 6px"><img width="60" height="60" alt="" src=")",
    R"("/></td>
<td style="color: #000000; font-weight: bold; padding: 2px 6px">Network Name:</td>
<td style="color: #000000; padding: 2px 6px">)",
    R"(</td>
</tr>
<tr>
<td style="color: #000000; font-weight: bold; padding: 2px 6px">IP Address:</td>
<td style="color: #000000; padding: 2px 6px">)",
    R"(</td>
</tr>
<tr>
<td style="color: #000000; font-weight: bold; padding: 2px 6px">Model:</td>
<td style="color: #000000; padding: 2px 6px"><xsl:value-of select="properties/property[@name=&quot;model&quot;]"/></td>
</tr>
<tr>
<td style="color: #000000; font-weight: bold; padding: 2px 6px">Location:</td>
<td style="color: #000000; padding: 2px 6px"><xsl:value-of select="properties/property[@name=&quot;location&quot;]"/></td>
</tr>
<tr>
<td style="color: #000000; font-weight: bold; padding: 2px 6px">MFP Status:</td>
<td style="color: #000000; padding: 2px 6px"><xsl:value-of select="properties/property[@name=&quot;status&quot;]"/></td>
</tr>
<tr>
<td style="color: #000000; font-weight: bold; padding: 2px 6px">Serial Number:</td>
<td style="color: #000000; padding: 2px 6px"><xsl:value-of select="properties/property[@name=&quot;serialno&quot;]"/></td>
</tr>
</table>
</xsl:template>
</xsl:stylesheet>
)"};

// Character data of the sheet: markup characters as references.
std::string EscapeText(std::string_view text) {
    // Each input character is looked at once, so the ampersand of an added reference is not
    // escaped again: "R&D" grows from 3 to 7 characters.
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        // Bytes of multi-byte UTF-8 characters match none of the cases and pass through unchanged.
        default:
            escaped += c;
        }
    }
    return escaped;
}

// An attribute of a literal result element is a value template: braces are doubled to stand for themselves.
std::string EscapeAttribute(std::string_view text) {
    // Without the doubling, the XSLT processor would evaluate a URL part in braces as an XPath
    // expression. "a{b}" becomes "a{{b}}".
    std::string braces;
    braces.reserve(text.size());
    for (const char c : text) {
        braces += c;
        if (c == '{' || c == '}')
            braces += c;
    }
    // The references contain no braces, so this step does not disturb the doubling.
    return EscapeText(braces);
}

} // namespace

std::string FillPropertiesStylesheet(std::string_view logoUrl, std::string_view pictureUrl,
                                     std::string_view name, std::string_view address) {
    // The order must match the gaps in kSheet, since values are placed by index alone.
    const std::array<std::string, 4> places{EscapeAttribute(logoUrl), EscapeAttribute(pictureUrl),
                                            EscapeText(name), EscapeText(address)};
    std::string sheet(kSheet[0]);
    // The sheet starts and ends with fixed text, so there is one piece more than values: value 0
    // is followed by piece 1, and value 3 by piece 4, the last. A new place needs a new piece as
    // well.
    for (std::size_t i = 0; i < places.size(); ++i) {
        sheet += places[i];
        sheet += kSheet[i + 1];
    }
    return sheet;
}

} // namespace QVR
