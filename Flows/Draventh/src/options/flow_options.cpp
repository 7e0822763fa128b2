/*
 * Reads and writes a flow's options by their index in kOptionTable, deciding for each index
 * whether the value lives in a field, a category object or the pending map. ReadTableEntry and
 * WriteTableEntry settle the identifier, texts, time and flags themselves and send the rest
 * through CategoryNamed to the object, if it exists. EnsureCategory makes an object and replays
 * its pending values through WriteTableEntry, which reaches the object only because Create has set
 * the member by then. Ocr never gets an object, so its options stay pending.
 */
#include "options/flow_options.h"

#include "XBSDKLib.h"
#include "com/bstr.h"
#include "com/comerror.h"
#include "com/persist.h"
#include "com/runtime.h"
#include "options/option_value.h"
#include "options/time_last_used.h"

namespace draventh {
namespace {

using tessaly::com::view;

// In-process server, in-process handler, local server, remote server.
constexpr DWORD kAnyServer = 0x17;

// Detach hands the content over to out, so the local variant's destructor does not free it.
bool Out(CComVariant value, VARIANT* out) {
    return SUCCEEDED(value.Detach(out));
}

} // namespace

// On entry out must own nothing, because VariantInit overwrites it without freeing. An index past
// the table makes at() throw std::out_of_range.
bool CFlowOptions::ReadTableEntry(std::size_t index, VARIANT* out) {
    const OptionEntry& entry = kOptionTable.at(index);
    VariantInit(out);
    switch (index) {
    case kFlowId:
        return Out(CComVariant(id_), out);
    case kFlowDescription:
        return Out(CComVariant(description_), out);
    case kFlowStyleSheet:
        return Out(CComVariant(styleSheet_), out);
    // The table marks this entry Accessor, but its key names no category; being handled here keeps
    // it out of the pending map.
    case kFlowTimeLastUsed:
        return Out(CComVariant(CComBSTR(std::string_view(FormatTimeLastUsed(lastUsed_)))), out);
    default:
        break;
    }
    if (entry.holder == Holder::Field) {
        // Indexes 4 to 10 arrive here; Flag subtracts kOcr, so Image at 7 reads flags_[3].
        out->vt = VT_BOOL;
        out->boolVal = Flag(index);
        return true;
    }
    const Category category = CategoryNamed(entry.key);
    if (Exists(category))
        return ReadFromObject(category, entry.key, out);
    // A key never written reads as a text even where the table's type is a number, as for
    // Image/QFactor.
    const CComVariant& pending = pending_[std::u16string(entry.key)];
    return Out(pending.vt == VT_EMPTY ? CComVariant(u"") : pending, out);
}

bool CFlowOptions::WriteTableEntry(std::size_t index, const VARIANT& value) {
    const OptionEntry& entry = kOptionTable.at(index);
    // Conversion comes before any store, so a refused value changes nothing. From here on the
    // union member that matches entry.type is valid: bstrVal for texts, boolVal for flags, where a
    // VT_I4 of 1 has become VARIANT_TRUE (-1).
    auto converted = ToTableType(value, entry.type);
    if (!converted)
        return false;
    switch (index) {
    case kFlowId:
        id_ = CComBSTR(view(converted->bstrVal));
        return true;
    case kFlowDescription:
        description_ = CComBSTR(view(converted->bstrVal));
        return true;
    case kFlowStyleSheet:
        styleSheet_ = CComBSTR(view(converted->bstrVal));
        return true;
    case kFlowTimeLastUsed:
        if (const auto time = ParseTimeLastUsed(tessaly::com::toUtf8(view(converted->bstrVal)))) {
            lastUsed_ = *time;
            return true;
        }
        return false;
    default:
        break;
    }
    if (entry.holder == Holder::Field) {
        flags_.at(index - kOcr) = converted->boolVal;
        return true;
    }
    const Category category = CategoryNamed(entry.key);
    if (Exists(category))
        return WriteToObject(category, entry.key, *converted);
    pending_[std::u16string(entry.key)] = std::move(*converted);
    return true;
}

// Keys are picked by category: "Image/Metadata" makes the image object and replays the eight
// Image/ options, indexes 17 to 24. The holder test leaves out the flag Image, whose key names the
// same category. Keys never written are VT_EMPTY, which ToTableType refuses, so the object keeps
// its own value for them.
HRESULT CFlowOptions::EnsureCategory(std::u16string_view name, bool skipPending) {
    const Category category = CategoryNamed(name);
    if (category == Category::None || Exists(category))
        return S_OK;
    if (const HRESULT hr = Create(category); FAILED(hr))
        return hr;
    // Values skipped here are not handed over later, since the next call returns as soon as it
    // finds the object.
    if (skipPending)
        return S_OK;
    // Every pending value of the object, whatever part of its category the name gave.
    for (std::size_t i = 0; i < kOptionTable.size(); ++i)
        if (kOptionTable[i].holder == Holder::Accessor && CategoryNamed(kOptionTable[i].key) == category)
            WriteTableEntry(i, pending_[std::u16string(kOptionTable[i].key)]);
    return S_OK;
}

bool CFlowOptions::Exists(Category category) const {
    switch (category) {
    case Category::MoveToFolder:
        return move_ != nullptr;
    case Category::Image:
        return image_ != nullptr;
    case Category::LaunchPgm:
        return launch_ != nullptr;
    case Category::OverrdScanfileName:
        return namer_ != nullptr;
    case Category::Ocr: // the OCR component is not installed here
    case Category::None:
        break;
    }
    return false;
}

// Replaces whatever the member held, so EnsureCategory asks Exists first. After a failure the
// member is still null and the pending values wait for another try.
HRESULT CFlowOptions::Create(Category category) {
    switch (category) {
    case Category::Ocr:
        return TLB_QVR_E_OCR_COMP;
    case Category::MoveToFolder:
        move_ = std::make_unique<CQVRMoveToFolder>();
        return S_OK;
    case Category::Image:
        image_ = std::make_unique<CQVRImageStep>();
        return S_OK;
    case Category::LaunchPgm:
        launch_ = std::make_unique<CQVRLaunchPgm>();
        return S_OK;
    case Category::OverrdScanfileName: {
        CComPtr<IScanFiler> namer;
        if (FAILED(CoCreateInstance(CLSID_ScanFiler, nullptr, kAnyServer, IID_IScanFiler,
                                    reinterpret_cast<void**>(&namer))) ||
            !namer)
            return TLB_QVR_E_RNFIL_COMP;
        CComPtr<IPersistStreamInit> persist;
        if (const HRESULT hr = namer->QueryInterface(&persist); FAILED(hr))
            return hr;
        if (const HRESULT hr = persist->InitNew(); FAILED(hr))
            return hr;
        // Kept only once InitNew has succeeded; storing it earlier would make Exists true for a
        // component that was not initialised.
        namer_ = std::move(namer);
        return S_OK;
    }
    case Category::None:
        break;
    }
    return S_OK;
}

CQVRFlowStep* CFlowOptions::StepOf(Category category) const {
    switch (category) {
    case Category::MoveToFolder:
        return move_.get();
    case Category::Image:
        return image_.get();
    case Category::LaunchPgm:
        return launch_.get();
    default:
        return nullptr;
    }
}

// Only the category's prefix is cut off: Image/Metadata/EmbedMetadata reaches the step as
// Metadata/EmbedMetadata.
bool CFlowOptions::ReadFromObject(Category category, std::u16string_view key, VARIANT* out) {
    if (category == Category::OverrdScanfileName)
        return ReadNaming(key, out);
    CQVRFlowStep* step = StepOf(category);
    return step && SUCCEEDED(step->GetOption(key.substr(PrefixOf(category).size()), out));
}

bool CFlowOptions::WriteToObject(Category category, std::u16string_view key, const CComVariant& value) {
    if (category == Category::OverrdScanfileName)
        return WriteNaming(key, value);
    CQVRFlowStep* step = StepOf(category);
    return step && SUCCEEDED(step->SetOption(key.substr(PrefixOf(category).size()), value));
}

// Needs namer_ set, which the Exists test in ReadTableEntry ensures.
bool CFlowOptions::ReadNaming(std::u16string_view key, VARIANT* out) {
    CComPtr<IConfigure> configure;
    if (FAILED(namer_->QueryInterface(&configure)))
        return false;
    if (key == kOptionTable[kNamingByDate].key) {
        LONG useDate = 0;
        if (FAILED(configure->get_UseDate(&useDate)))
            return false;
        out->vt = VT_BOOL;
        out->boolVal = useDate ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    }
    CComBSTR text;
    const HRESULT hr = key == kOptionTable[kNamingDateFormat].key ? configure->get_DateFormat(&text)
                                                                  : configure->get_FileNameBase(&text);
    return SUCCEEDED(hr) && Out(CComVariant(text), out);
}

bool CFlowOptions::WriteNaming(std::u16string_view key, const CComVariant& value) {
    CComPtr<IConfigure> configure;
    if (FAILED(namer_->QueryInterface(&configure)))
        return false;
    if (key == kOptionTable[kNamingByDate].key)
        return SUCCEEDED(configure->put_UseDate(static_cast<SHORT>(value.boolVal)));
    const bool format = key == kOptionTable[kNamingDateFormat].key;
    // An empty text keeps the current one, written back.
    CComBSTR text;
    // SysStringLen gives 0 for a null BSTR too, so null and empty take the same path.
    if (SysStringLen(value.bstrVal) == 0) {
        if (FAILED(format ? configure->get_DateFormat(&text) : configure->get_FileNameBase(&text)))
            return false;
    } else {
        text = CComBSTR(view(value.bstrVal));
    }
    return SUCCEEDED(format ? configure->put_DateFormat(text) : configure->put_FileNameBase(text));
}

} // namespace draventh
