// Character sets of copier pages: the code page a page declares, and values converted into it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "XmlDom.h"
#include "com/types.h"

namespace QVR {

// One row of the alias table: a code page and the upper-case names that stand for it.
struct CharsetGroup {
    UINT codePage;
    std::span<const std::string_view> names;
};
// The 13 groups in the order they are tried.
std::span<const CharsetGroup> CharsetGroups();

// The code page of a character-set name, compared whole and without case with the table's names; 0 for a
// name the table does not hold.
UINT BuildCharsetTable(std::string_view name);

// The encoding pseudo-attribute of an XML declaration's text ("version='1.0' encoding='Shift_JIS'"); none
// when the text has no such attribute.
std::optional<std::string> DeclaredEncoding(std::string_view declaration);

// The code page of the document that holds the node: UTF-8 (65001) when its first child is no XML
// declaration, the declaration has no encoding or the encoding is UTF-8; the table's code page of the
// encoding; else the ANSI code page of the user's UI language. A document node (it has no owner document)
// and an empty document throw ComError(E_POINTER).
UINT CodePageOfDescription(IXMLDOMNode* nodeInside);

// The value (ANSI code page text) in the code page, without terminator. None when the value is not valid in
// the ANSI code page, has 4095 UTF-16 units or more, holds a character the code page lacks, or needs more
// than 2047 bytes there.
std::optional<std::string> ConvertAnsiToCodePage(std::string_view value, UINT codePage);

} // namespace QVR
