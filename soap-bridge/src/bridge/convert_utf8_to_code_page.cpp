/*
 * Brings a UTF-8 text into a fixed-size buffer in another code page by way of UTF-16. The plain
 * UTF-8 copy is written first, and each later step either leaves it, replaces it or empties the
 * buffer, so the return value alone doesn't tell what the buffer holds.
 */
#include "convert_utf8_to_code_page.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "os/code_page.h"
#include "soapbridge/fenmarro.h"

namespace QVR::soap {

namespace {

constexpr std::size_t maxUtf16Units = 4095;

void print(const char* message) {
    std::fputs(message, stdout);
    std::fflush(stdout);
}

// Text and terminator into the buffer, when they fit.
bool put(char* destination, std::string_view text) {
    // With the terminator counted, 2047 bytes are the longest text that fits in 2048. A longer one
    // leaves the buffer untouched.
    if (text.size() + 1 > soapTextBufferSize)
        return false;
    std::memcpy(destination, text.data(), text.size());
    destination[text.size()] = '\0';
    return true;
}

} // namespace

bool ConvertUtf8ToCodePage(char* destination, std::string_view utf8, unsigned codePage) {
    put(destination, utf8);
    std::u16string wide;
    try {
        wide = tessaly::os::utf8ToUtf16(utf8);
    } catch (const tessaly::os::CodePageError&) {
        print("Failed conversion with ERROR_NO_UNICODE_TRANSLATION\n");
        return false;
    }
    // 4094 units pass and 4095 are refused, which leaves room for a terminator within the limit.
    if (wide.size() >= maxUtf16Units) {
        print("Buffer size is greater than 4095.\n");
        return false;
    }
    if (!tessaly::os::isCodePageAvailable(codePage)) {
        destination[0] = '\0';
        print("Failed conversion with ERROR_INVALID_PARAMETER\n");
        return false;
    }
    tessaly::os::SubstitutedText converted;
    try {
        // The view counts bytes, so the number of UTF-16 units is doubled. It leaves out the
        // terminator, which put adds afterwards.
        converted = tessaly::os::convertCodePageSubstituting(
            std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size() * 2), CP_UTF16LE,
            codePage);
    } catch (const tessaly::os::CodePageError&) {
        destination[0] = '\0';
        print("Failed conversion with Unexpected error\n");
        return false;
    }
    if (!put(destination, converted.text)) {
        destination[0] = '\0';
        print("Failed conversion with ERROR_INSUFFICIENT_BUFFER\n");
        return false;
    }
    return !converted.substituted;
}

} // namespace QVR::soap
