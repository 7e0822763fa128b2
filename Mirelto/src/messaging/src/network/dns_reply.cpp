/*
 * Reads a DNS reply and gives the data of its records as text. ParseDnsReply checks the header,
 * skips the questions and passes every record to readRecord, which moves one shared Reader
 * forward; the sections must therefore be read in the order in which they stand. The Reader checks
 * each access against its limit and throws DnsReplyError on a short or malformed message, while a
 * reply that reports an error or has no answers gives nullopt.
 */
#include "messaging/dns_message.h"

namespace QVR {
namespace {

constexpr std::size_t maxNameLength = 255;
constexpr int maxPointers = 64;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> message) : message_(message), limit_(message.size()) {}

    std::size_t position() const { return position_; }
    std::uint8_t u8() { return byte(position_++); }
    std::uint16_t u16() {
        // The high byte is read in its own statement because the operands of | have no fixed order
        // of evaluation.
        const std::uint16_t high = u8();
        return static_cast<std::uint16_t>(high << 8 | u8());
    }
    std::uint32_t u32() {
        const std::uint32_t high = u16();
        return high << 16 | u16();
    }
    std::string bytes(std::size_t count) {
        need(count);
        std::string out(reinterpret_cast<const char*>(message_.data()) + position_, count);
        position_ += count;
        return out;
    }

    // A domain name at the read position; the position moves past its bytes in place.
    std::string name() {
        std::string text;
        std::size_t at = position_;
        std::size_t segment = position_; // where the labels being read begin
        bool jumped = false;
        int pointers = 0;
        for (;;) {
            // Before the first pointer, reads stay inside the reader's limit; after it, they may
            // go anywhere in the message, because record data can refer to names outside itself.
            const std::uint8_t length = jumped ? messageByte(at) : byte(at);
            if (length == 0) {
                if (!jumped)
                    position_ = at + 1;
                return text;
            }
            // Two set top bits mark a pointer, and the other 14 bits are an offset from the start
            // of the message: 0xC0 0x0C leads to byte 12.
            if ((length & 0xC0) == 0xC0) {
                const std::size_t target =
                    (length & 0x3F) << 8 | (jumped ? messageByte(at + 1) : byte(at + 1));
                // Every jump must land before the start of the labels being read, so a chain
                // cannot loop. From labels starting at 40 a pointer to 12 is accepted; another
                // pointer to 12 found there is refused.
                if (target >= segment)
                    throw DnsReplyError("a compression pointer that does not point back");
                if (++pointers > maxPointers)
                    throw DnsReplyError("too many compression pointers");
                // Only the first pointer moves the read position, by its two bytes. What follows
                // in the message stands after it, not after the name it leads to.
                if (!jumped)
                    position_ = at + 2;
                jumped = true;
                at = segment = target;
                continue;
            }
            // Lengths from 64 to 191 have just one of the top two bits set and are neither a label
            // nor a pointer.
            if (length > 63)
                throw DnsReplyError("a label type that is no length");
            if (!text.empty())
                text += '.';
            for (std::size_t i = 1; i <= length; ++i)
                text += static_cast<char>(jumped ? messageByte(at + i) : byte(at + i));
            if (text.size() > maxNameLength)
                throw DnsReplyError("a name longer than 255 characters");
            at += length + 1;
        }
    }

    // Reads the next count bytes through a reader limited to them, then moves past them.
    template <class F>
    void within(std::size_t count, F read) {
        need(count);
        // Built on the whole message, not on a slice, so that the offsets in compression pointers
        // stay valid.
        Reader data(message_);
        data.position_ = position_;
        data.limit_ = position_ + count;
        read(data);
        // Moves by the announced length however much was read, so data that is skipped or partly
        // used does not shift the next record.
        position_ += count;
    }

private:
    void need(std::size_t count) const {
        // The position can pass the limit after a failed read; min keeps the unsigned subtraction
        // from wrapping round to a huge value.
        if (count > limit_ - std::min(limit_, position_))
            throw DnsReplyError("a read past the end");
    }
    std::uint8_t byte(std::size_t at) const {
        if (at >= limit_)
            throw DnsReplyError("a read past the end");
        return message_[at];
    }
    // A byte of an earlier name that a pointer leads to: anywhere in the message.
    std::uint8_t messageByte(std::size_t at) const {
        if (at >= message_.size())
            throw DnsReplyError("a read past the end of the message");
        return message_[at];
    }

    std::span<const std::uint8_t> message_;
    std::size_t limit_;
    std::size_t position_ = 0;
};

// The first byte received is the highest: 0x0A000001 starts with 10.
std::string dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Reads one resource record; its data, when its type is one that is written, replaces text.
void readRecord(Reader& reader, std::string& owner, std::string& text) {
    owner = reader.name();
    const std::uint16_t type = reader.u16();
    reader.u16(); // class
    reader.u32(); // time to live
    const std::uint16_t length = reader.u16();
    reader.within(length, [&](Reader& data) {
        switch (type) {
        case 1:
            text = dotted(data.u32());
            break;
        case 2:
        case 5:
        case 12:
            // The data of these types is a single name, possibly compressed.
            text = data.name();
            break;
        case 6: {
            const std::string domain = data.name();
            const std::string mailbox = data.name();
            std::string numbers[5];
            for (std::string& number : numbers)
                number = std::to_string(data.u32());
            text = "Domain name " + domain + ", mailbox " + mailbox + ", serial " + numbers[0] +
                   ", refresh " + numbers[1] + ", retry " + numbers[2] + ", expire " + numbers[3] +
                   ", minimum " + numbers[4];
            break;
        }
        case 13: {
            std::string copied;
            // Two strings, each behind its length byte. The length bytes are copied into the text
            // as well.
            for (int i = 0; i < 2; ++i) {
                const std::uint8_t size = data.u8();
                copied += static_cast<char>(size);
                copied += data.bytes(size);
            }
            text = copied;
            break;
        }
        case 15: {
            // The two bytes in front of the name go into the text raw, not as digits. They are
            // read in their own statement so that they come before the name.
            std::string copied = data.bytes(2);
            text = copied + data.name();
            break;
        }
        default:
            // Other types leave text as it was.
            break;
        }
    });
}

} // namespace

std::optional<std::string> ParseDnsReply(std::span<const std::uint8_t> reply) {
    Reader reader(reply);
    reader.u16(); // id
    reader.u8();
    // The low four bits hold the response code, and anything but zero is a failure.
    if ((reader.u8() & 0x0F) != 0)
        return std::nullopt;
    const std::uint16_t questions = reader.u16();
    const std::uint16_t answers = reader.u16();
    const std::uint16_t authorities = reader.u16();
    const std::uint16_t additionals = reader.u16();
    if (answers == 0)
        return std::nullopt;
    std::string owner;
    for (std::uint16_t i = 0; i < questions; ++i) {
        owner = reader.name();
        reader.u16();
        reader.u16();
    }
    std::string answer;
    // Each record of a written type replaces the one before: an alias followed by its address
    // leaves the address.
    for (std::uint16_t i = 0; i < answers; ++i)
        readRecord(reader, owner, answer);
    // The data goes into owner here, so authority records are read past without touching the
    // answer.
    for (std::uint16_t i = 0; i < authorities; ++i)
        readRecord(reader, owner, owner);
    for (std::uint16_t i = 0; i < additionals; ++i)
        readRecord(reader, owner, answer);
    // Can be an empty text when no record had a written type, which differs from nullopt.
    return answer;
}

} // namespace QVR
