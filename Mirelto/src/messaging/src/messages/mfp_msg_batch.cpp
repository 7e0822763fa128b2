/*
 * Keeps the messages that share one URL, verb and login in a first-in, first-out queue that owns
 * them. PopMessage hands ownership to the caller.
 */
#include "messaging/mfp_msg_batch.h"

#include <algorithm>

namespace QVR {

CMFPMsgBatch::CMFPMsgBatch(std::u16string_view url, LONG firstSequence, std::u16string_view verb,
                           std::u16string_view user, std::u16string_view password)
    : url_(url), verb_(verb), user_(user), password_(password), firstSequence_(firstSequence) {}

void CMFPMsgBatch::AddMessage(std::unique_ptr<CMFPMsg> message) {
    // A null message is dropped, so lookups can dereference each entry.
    if (message)
        messages_.push_back(std::move(message));
}

std::unique_ptr<CMFPMsg> CMFPMsgBatch::PopMessage() {
    if (messages_.empty())
        return nullptr;
    std::unique_ptr<CMFPMsg> first = std::move(messages_.front());
    messages_.pop_front();
    return first;
}

// The pointer stays owned by the batch and ends with the message; null means no such sequence
// number.
CMFPMsg* CMFPMsgBatch::FindMessage(LONG sequence) const {
    const auto found = std::ranges::find(messages_, sequence, &CMFPMsg::GetSequence);
    return found == messages_.end() ? nullptr : found->get();
}

void CMFPMsgBatch::AddPostingHeader(std::u16string_view name, std::u16string_view value) {
    // A header lacking a name or a value is silently left out.
    if (!name.empty() && !value.empty())
        headers_.emplace_back(name, value);
}

} // namespace QVR
