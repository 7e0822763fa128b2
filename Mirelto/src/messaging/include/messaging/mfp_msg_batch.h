// CMFPMsgBatch: the messages of one operation, in order, and the header lines they are posted with.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messaging/mfp_msg.h"

namespace QVR {

class CMFPMsgBatch {
public:
    using PostingHeaders = std::vector<std::pair<std::u16string, std::u16string>>;

    // verb: the form's action as the copier description spells it.
    CMFPMsgBatch(std::u16string_view url, LONG firstSequence, std::u16string_view verb,
                 std::u16string_view user, std::u16string_view password);

    // Appends the message; a null message is ignored.
    void AddMessage(std::unique_ptr<CMFPMsg> message);
    // Takes the first message out; null when there is none.
    std::unique_ptr<CMFPMsg> PopMessage();
    // The first message with that sequence number, else null; the batch keeps it.
    CMFPMsg* FindMessage(LONG sequence) const;
    LONG GetMessageCount() const { return static_cast<LONG>(messages_.size()); }

    // Appends the pair when both texts are non-empty.
    void AddPostingHeader(std::u16string_view name, std::u16string_view value);
    PostingHeaders GetPostingHeaders() const { return headers_; }

    const std::u16string& GetUrl() const { return url_; }
    const std::u16string& GetVerb() const { return verb_; }
    const std::u16string& GetUser() const { return user_; }
    const std::u16string& GetPassword() const { return password_; }
    LONG GetFirstSequence() const { return firstSequence_; }

private:
    std::deque<std::unique_ptr<CMFPMsg>> messages_;
    PostingHeaders headers_;
    std::u16string url_;
    std::u16string verb_;
    std::u16string user_;
    std::u16string password_;
    LONG firstSequence_;
};

} // namespace QVR
