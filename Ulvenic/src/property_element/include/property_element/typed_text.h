// A property's stored text against the typed value it stands for, for every type but OBJECT.
#pragma once

#include <optional>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comvariant.h"

namespace ulvenic {

// Which of a property's texts is read: the value's (stored form) or the default's (plain text).
enum class TextKind { Value, Default };

// The value a text gives for the type: STRING and IP a string; DECIMAL the double of its leading number and
// INTEGER the 32-bit integer of its leading digits (0 without one); BOOLEAN -1 or 0 (VT_I2) for a value, a
// Boolean for a default; CHAR its first character, for a value after the stored form is undone; DATE a date
// from the one date text; HEXBINARY the bytes of its hex pairs; empty when the text does not fit the type,
// and for TIME, DATETIME and OBJECT.
CComVariant ValueOfText(QvrPropType type, const CComBSTR& text, TextKind kind);

// The text a value is stored as for the type: STRING, CHAR and IP the value as a string, INTEGER in decimal,
// BOOLEAN "true" or "false", DECIMAL in decimal with ".", DATE as the one date text, HEXBINARY a byte array
// as upper-case hex pairs. Nothing when the value does not convert, and for TIME, DATETIME and OBJECT.
std::optional<CComBSTR> TextOfValue(QvrPropType type, const VARIANT& value);

} // namespace ulvenic
