/*
 * Selects desktop profiles by their operation and turns each non-empty group into a batch, queued
 * for PopBatch. A derived class supplies the batch through a callback, while the numbering across
 * batches is kept here.
 */
#include "messaging/mfp_msg_bldr.h"

#include <string>

#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "messaging/operation_keywords.h"

namespace QVR {
namespace {

constexpr LONG noop = 0, add = 1;

LONG countOf(IXMLDOMNodeList* nodes) {
    LONG count = 0;
    tessaly::com::throwIfFailed(nodes->get_length(&count));
    return count;
}

} // namespace

// With other set, it selects profiles whose opcode differs from the operation. In XPath a missing
// attribute satisfies neither comparison, so a profile without an opcode is never selected.
CComPtr<IXMLDOMNodeList> CMFPMsgBldr::SelectDesktopProfiles(IXMLDOMNode* profiles, LONG operation,
                                                            bool other) {
    if (!profiles)
        throw tessaly::com::ComError(E_POINTER, "no profiles node");
    const CComBSTR expression("profile[@opcode " + std::string(other ? "!=" : "=") + "'" +
                              std::string(GetOperationName(operation)) + "' and @profiletype='DESKTOP']");
    CComPtr<IXMLDOMNodeList> selected;
    tessaly::com::throwIfFailed(profiles->selectNodes(expression, &selected));
    return selected;
}

// Returns 0 with a batch, or -1 with batch emptied when the queue is exhausted.
LONG CMFPMsgBldr::PopBatch(std::unique_ptr<CMFPMsgBatch>& batch) {
    if (batches_.empty()) {
        batch.reset();
        return -1;
    }
    batch = std::move(batches_.front());
    batches_.pop_front();
    return 0;
}

LONG CMFPMsgBldr::SelectDesktopProfilesForSave(IXMLDOMNode* profiles) {
    return countOf(SelectDesktopProfiles(profiles, noop, true));
}

LONG CMFPMsgBldr::SelectDesktopProfilesForDelete(IXMLDOMNode* profiles) {
    return countOf(SelectDesktopProfiles(profiles, add, true));
}

void CMFPMsgBldr::BuildGroups(IXMLDOMNode* profiles, const std::array<LONG, 3>& groups,
                              const GroupBatch& makeBatch) {
    LONG next = 0;
    for (const LONG group : groups) {
        const CComPtr<IXMLDOMNodeList> selected = SelectDesktopProfiles(profiles, group, false);
        if (countOf(selected) == 0)
            continue;
        // Numbers start at 1 and run on across groups: batches of 2, 0 and 3 messages start at 1,
        // none and 3.
        if (next == 0)
            next = 1;
        std::unique_ptr<CMFPMsgBatch> batch = makeBatch(group, selected, next);
        next += batch->GetMessageCount();
        // Queued group by group, so if a later group throws, the earlier batches remain in the
        // queue.
        AddBatch(std::move(batch));
    }
}

void CMFPMsgBldr::AddBatch(std::unique_ptr<CMFPMsgBatch> batch) {
    batches_.push_back(std::move(batch));
}

} // namespace QVR
