// The generated message table, compiled into this test program as every module that reports errors carries
// it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/format_message.h"
#include "os/message_table.h"
#include "os/resource_module.h"

namespace {

using tessaly::os::FormatArg;

// Opens the running test program's own file as a module, so the lookups below go through the table
// linked into it and need no separate library.
std::shared_ptr<const tessaly::os::ResourceModule> self() {
    return tessaly::os::ResourceModule::open(tessaly::os::currentModuleFileName());
}

// The lookup returns the stored text without formatting it, so inserts such as %1!d! stand
// unexpanded in the expected strings. Spelling and double spaces are compared too, and tidying a
// string here makes the test fail.
TEST(XbsdkMessageTable, TextsEndWithCrLfAndKeepEveryCharacter) {
    auto module = self();
    const struct {
        DWORD code;
        const char* text;
    } cases[] = {
        {0x8215044E,
         "Application data file got corrupted. The latest changes made by you will not be saved. Sorry  "
         "for the inconvenience.\r\n"},
        {0x8215043C,
         "FTP port %1!d! is invalid. Port number must be 21, or be within the range 1025 to 65535\r\n"},
        {0x4215070D, "Device of model %1 can not be validated by this validator.\r\n"},
        {0x82150616,
         "An error occured when saving profile \"%1\" to copier %2. Error:%3, Description:%4\r\n"},
        {0x42152022, "%1\r\n"},
        {0x82150201, "The collection already contains a copier with this IP address or Host Name\r\n"},
        {0x8215202F,
         "The thread attempted to access an array element that is out of bounds, and the underlying "
         "hardware supports bounds checking.\r\n"},
    };
    for (const auto& c : cases) {
        auto text = tessaly::os::findModuleMessage(*module, c.code);
        // The fatal check must come before the dereference in the next line, because a missing
        // code gives an empty optional.
        ASSERT_TRUE(text.has_value()) << std::hex << c.code;
        EXPECT_EQ(std::string(*text), c.text);
    }
}

// Two of these codes sit right beside codes that have a text: 0x82150200 is one below 0x82150201,
// and 0x4215070E is one above 0x4215070D. A lookup that settled for the nearest entry would be
// caught.
TEST(XbsdkMessageTable, CodesOutsideTheCatalogueHaveNoText) {
    auto module = self();
    for (DWORD code : {0x8215201Du, 0x82150200u, 0x82150923u, 0x4215070Eu})
        EXPECT_FALSE(tessaly::os::findModuleMessage(*module, code).has_value()) << std::hex << code;
}

TEST(XbsdkMessageTable, InsertsAreFormatted) {
    auto module = self();
    // The insert in this message is %1!d!, a number, so the argument is passed as an integer and
    // not as a string.
    std::vector<FormatArg> port{std::int64_t{2121}};
    auto text =
        tessaly::os::formatMessageFrom(FORMAT_MESSAGE_FROM_HMODULE, module.get(), 0x8215043C, 0, port);
    ASSERT_TRUE(text.has_value());
    // rfind with start position 0 can match only at the beginning, so this is a prefix test and
    // the rest of the sentence is not compared.
    EXPECT_EQ(text->rfind("FTP port 2121 is invalid.", 0), 0u) << *text;

    // Arguments are matched to inserts by position: program name, source, destination, then the
    // megabytes needed. Here the number is passed as a string.
    std::vector<FormatArg> move{std::string("Draventh"), std::string("/a"), std::string("/b"),
                                std::string("5")};
    auto lines =
        tessaly::os::formatMessageFrom(FORMAT_MESSAGE_FROM_HMODULE, module.get(), 0x82152003, 0, move);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines,
              "Draventh.exe could not move a file.\r\n\r\nFrom:/a\r\nTo:/b\r\n\r\nCheck to see that you have "
              "at least 5 MB of diskspace available.\r\n");
}

} // namespace
