// CFlowOptions: the options of one legacy flow object. The flags, identifier, description and style sheet
// are fields; the options of a category live in its category object (the three steps and the naming
// component's ScanFiler), made when first needed; until then what is written to a category's keys waits
// among the pending values, converted to the key's type, and goes to the object when it is made.
#pragma once

#include <array>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "Zephrani.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "options/option_table.h"
#include "steps/image_step.h"
#include "steps/launch_pgm.h"
#include "steps/move_to_folder.h"

namespace draventh {

class CFlowOptions {
public:
    // No identifier, description, style sheet or category object, every flag off, the time of last use 0.
    CFlowOptions() = default;

    // Entry index of the table as a VARIANT of its type; a category key without its object gives its pending
    // value, an empty text when there is none. False when the category object refuses.
    bool ReadTableEntry(std::size_t index, VARIANT* out);
    // Converts the value to the entry's type and stores it: in the field, the category object, or the
    // pending values while there is no object. False when the value cannot be converted or the object
    // refuses it.
    bool WriteTableEntry(std::size_t index, const VARIANT& value);
    // Makes the category object of a category name or key when it does not exist yet and hands it all its
    // pending values unless skipPending. S_OK also for a name of no category.
    HRESULT EnsureCategory(std::u16string_view name, bool skipPending);

    // A flow without an identifier is not initialised.
    const CComBSTR& Id() const noexcept { return id_; }
    void SetId(CComBSTR id) { id_ = std::move(id); }
    VARIANT_BOOL Flag(std::size_t index) const { return flags_.at(index - kOcr); }
    void SetDescription(CComBSTR text) { description_ = std::move(text); }
    void SetStyleSheet(CComBSTR text) { styleSheet_ = std::move(text); }
    void SetTimeLastUsed(std::time_t time) noexcept { lastUsed_ = time; }

    // The category objects, null until made.
    CQVRImageStep* ImageStep() const noexcept { return image_.get(); }
    CQVRMoveToFolder* MoveStep() const noexcept { return move_.get(); }
    CQVRLaunchPgm* LaunchStep() const noexcept { return launch_.get(); }
    IScanFiler* Namer() const noexcept { return namer_; }

private:
    bool Exists(Category category) const;
    HRESULT Create(Category category);
    CQVRFlowStep* StepOf(Category category) const;
    bool ReadFromObject(Category category, std::u16string_view key, VARIANT* out);
    bool WriteToObject(Category category, std::u16string_view key, const CComVariant& value);
    bool ReadNaming(std::u16string_view key, VARIANT* out);
    bool WriteNaming(std::u16string_view key, const CComVariant& value);

    CComBSTR id_;
    CComBSTR description_;
    CComBSTR styleSheet_;
    std::time_t lastUsed_ = 0;
    std::array<VARIANT_BOOL, kFlagCount> flags_{};
    std::unique_ptr<CQVRMoveToFolder> move_;
    std::unique_ptr<CQVRImageStep> image_;
    std::unique_ptr<CQVRLaunchPgm> launch_;
    CComPtr<IScanFiler> namer_;
    std::map<std::u16string, CComVariant> pending_;
};

} // namespace draventh
