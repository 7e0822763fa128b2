// Fuzz target: the reply of a DNS server to the host-name check, any bytes as the message after the length
// prefix of TCP. The reader either answers or refuses the reply with DnsReplyError; it answers only for a
// response code of 0 and answer records, and never with a longer text than the reply could carry.
#include <optional>
#include <span>
#include <string>

#include "messaging/dns_message.h"
#include "support/target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> reply(data, size);
    std::optional<std::string> answer;
    try {
        answer = QVR::ParseDnsReply(reply);
    } catch (const QVR::DnsReplyError&) {
        return 0;
    }
    if (!answer)
        return 0;
    FUZZ_CHECK(size >= 12, "an answer from a reply shorter than its header");
    FUZZ_CHECK((data[3] & 0x0F) == 0, "an answer despite a response code");
    FUZZ_CHECK((data[6] | data[7]) != 0, "an answer without answer records");
    // The longest record text: a start of authority's two names and five numbers.
    FUZZ_CHECK(answer->size() <= 2 * 255 + 200, "an answer longer than any record writes");
    return 0;
}
