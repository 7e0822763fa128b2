// The option table of a legacy flow: the 31 keys in the order Load, Save and GetProperties walk them, the
// type of each value, and whether the flow object holds it in a field or reaches it through an accessor of
// the category object its key belongs to.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "com/variant.h"

namespace draventh {

enum class Holder { Field, Accessor };

struct OptionEntry {
    std::u16string_view key;
    VARTYPE type;
    Holder holder;
};

// Indexes of the entries the flow object names.
enum OptionIndex : std::size_t {
    kFlowId = 0,
    kFlowDescription = 1,
    kFlowStyleSheet = 2,
    kFlowTimeLastUsed = 3,
    kOcr = 4,
    kShowOcrProgress = 5,
    kMoveToFolder = 6,
    kImage = 7,
    kSendEmail = 8,
    kOverrdScanfileName = 9,
    kLaunchPgm = 10,
    kNamingByDate = 25,
    kNamingDateFormat = 26,
    kNamingPrefix = 27,
};
// The seven flags are the entries kOcr to kLaunchPgm.
inline constexpr std::size_t kFlagCount = 7;

inline constexpr std::array<OptionEntry, 31> kOptionTable{{
    {u"_FlowId", VT_BSTR, Holder::Field},
    {u"_FlowDescription", VT_BSTR, Holder::Field},
    {u"_FlowStyleSheet", VT_BSTR, Holder::Field},
    {u"_FlowTimeLastUsed", VT_BSTR, Holder::Accessor},
    {u"Ocr", VT_BOOL, Holder::Field},
    {u"ShowOcrProgress", VT_BOOL, Holder::Field},
    {u"MoveToFolder", VT_BOOL, Holder::Field},
    {u"Image", VT_BOOL, Holder::Field},
    {u"SendEmail", VT_BOOL, Holder::Field},
    {u"OverrdScanfileName", VT_BOOL, Holder::Field},
    {u"LaunchPgm", VT_BOOL, Holder::Field},
    {u"Ocr/FileFormat", VT_BSTR, Holder::Accessor},
    {u"Ocr/Layout", VT_I4, Holder::Accessor},
    {u"Ocr/IllegibleChar", VT_I4, Holder::Accessor},
    {u"Ocr/Dictionary", VT_BSTR, Holder::Accessor},
    {u"Ocr/Language", VT_BSTR, Holder::Accessor},
    {u"MoveToFolder/TargetPath", VT_BSTR, Holder::Accessor},
    {u"Image/Despeckle", VT_BOOL, Holder::Accessor},
    {u"Image/Straighten", VT_BOOL, Holder::Accessor},
    {u"Image/AutoCrop", VT_BOOL, Holder::Accessor},
    {u"Image/Compress", VT_BOOL, Holder::Accessor},
    {u"Image/ShowICTProgress", VT_BOOL, Holder::Accessor},
    {u"Image/QFactor", VT_INT, Holder::Accessor},
    {u"Image/Metadata/EmbedMetadata", VT_BOOL, Holder::Accessor},
    {u"Image/Metadata/DeleteMetadata", VT_BOOL, Holder::Accessor},
    {u"OverrdScanfileName/Fileformat", VT_BOOL, Holder::Accessor},
    {u"OverrdScanfileName/Fileformat_DateFormat", VT_BSTR, Holder::Accessor},
    {u"OverrdScanfileName/Fileformat_CustomPrefix", VT_BSTR, Holder::Accessor},
    {u"LaunchPgm/AppPath", VT_BSTR, Holder::Accessor},
    {u"LaunchPgm/CmdArg", VT_BSTR, Holder::Accessor},
    {u"LaunchPgm/CmdArgType", VT_I4, Holder::Accessor},
}};

// The entry of a key, compared exactly.
std::optional<std::size_t> FindOption(std::u16string_view key);
// The two keys that Property, GetProperties and SetProperties leave alone.
bool IsReserved(std::u16string_view key);

// The key up to and including its last slash; empty for a key without one.
std::u16string_view CategoryOf(std::u16string_view key);

// The objects that hold the options of a category.
enum class Category { None, Ocr, MoveToFolder, Image, LaunchPgm, OverrdScanfileName };
// The category of a category name (with or without its slash) or of a key: its CategoryOf, else the name
// itself, compared exactly.
Category CategoryNamed(std::u16string_view name);
// "Ocr/", "MoveToFolder/", "Image/", "LaunchPgm/", "OverrdScanfileName/": what a key of the category begins
// with; the rest of the key is the option's name in the category object.
std::u16string_view PrefixOf(Category category);

} // namespace draventh
