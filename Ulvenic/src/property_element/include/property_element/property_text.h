// The stored form of the string values of property elements, on the texts that cross the COM interfaces: one
// form for every property, the framework's stored text, kept in the document as UTF-16.
#pragma once

#include "com/combstr.h"

namespace ulvenic {

// The stored form of text; empty (and null) text stays empty.
CComBSTR EscapePropertyText(const CComBSTR& text);
// The text a stored form stands for.
CComBSTR UnescapePropertyText(const CComBSTR& stored);

} // namespace ulvenic
