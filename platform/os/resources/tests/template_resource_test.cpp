// Dialog and menu templates: compiled into the module by the build, read back, replaced by a language
// module's template of the same id, and refused by the compiler when their source is wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "os/dialog_resource.h"
#include "os/folders.h"
#include "os/menu_resource.h"
#include "os/resource_error.h"
#include "testsupport/process.h"

namespace tessaly::os {
namespace {

const std::string self = currentModuleFileName();

TEST(DialogResource, TheCompiledTemplateReadsBackWhole) {
    const ModuleResources resources(self);
    // The expected values repeat the dialog source that the build compiles into this program, so a
    // change there has to be made here too.
    const auto dialog = findDialog(resources, 106);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->caption, "Image Processing Options");
    EXPECT_EQ(dialog->fontPoints, 8u);
    EXPECT_EQ(dialog->width, 264u);
    EXPECT_EQ(dialog->height, 68u);
    ASSERT_EQ(dialog->controls.size(), 6u);

    // Controls keep the order of the source, so they are addressed by position. The "&" that marks
    // the access key stays in the text.
    const auto& check = dialog->controls[1];
    EXPECT_EQ(check.id, 228);
    EXPECT_EQ(check.kind, ControlKind::CheckBox);
    EXPECT_EQ(check.text, "Delete &Metadata File");
    EXPECT_EQ(std::vector<int>({check.x, check.y, check.width, check.height}),
              std::vector<int>({14, 18, 120, 10}));
    EXPECT_TRUE(check.has(CS_TABSTOP) && check.has(CS_GROUP));
    EXPECT_FALSE(check.has(CS_HIDDEN));

    const auto& edit = dialog->controls[2];
    EXPECT_EQ(edit.kind, ControlKind::Edit);
    EXPECT_EQ(edit.limit, 3u);
    // Comparing the whole style word also proves that no other style is set, which has() alone
    // would not show.
    EXPECT_EQ(edit.styles, unsigned(CS_NUMBER | CS_HIDDEN | CS_DISABLED));

    const auto& label = dialog->controls[3];
    // An id of -1 is read back as a signed value, so it must not turn into 65535.
    EXPECT_EQ(label.id, -1);
    // The source's escapes are already resolved: the text holds real quotes, one tab and one
    // backslash.
    EXPECT_EQ(label.text, "Say \"yes\"\tor\\no");
    EXPECT_TRUE(label.has(CS_RIGHT));
    EXPECT_TRUE(dialog->controls[4].has(CS_DEFAULT));

    // A dialog without controls is still a dialog. Just an id that does not exist, such as 108,
    // gives an empty result.
    const auto empty = findDialog(resources, 107);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->controls.empty());
    EXPECT_FALSE(findDialog(resources, 108));
}

TEST(DialogResource, ALanguageModulesTemplateTakesThePlaceOfTheModules) {
    // Not const, unlike in the other tests, because selectLanguage changes where later lookups go.
    ModuleResources resources(self);
    ASSERT_TRUE(resources.selectLanguage(defaultResourcesFolder(self), "RST", 0x0407));
    const auto translated = findDialog(resources, 106);
    ASSERT_TRUE(translated);
    EXPECT_EQ(translated->caption, "Bildverarbeitungsoptionen");
    // The template is replaced as a whole: one control instead of the six of the module's own
    // dialog, with no merging by control id.
    EXPECT_EQ(translated->controls.size(), 1u);
    // The language module has no 107: the module's own is used.
    ASSERT_TRUE(findDialog(resources, 107));
    EXPECT_EQ(findDialog(resources, 107)->caption, "Second");
}

// The menu is a tree: one popup at the top whose four entries are an item, a separator, a nested
// popup with two items, and an item. The shortcut stays in the text after a tab.
TEST(MenuResource, PopupsItemsAndSeparatorsReadBack) {
    const ModuleResources resources(self);
    const auto menu = findMenu(resources, 505);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items.size(), 1u);
    const auto& popup = menu->items[0];
    EXPECT_EQ(popup.type, MenuItem::Type::Popup);
    EXPECT_EQ(popup.text, "Tray");
    ASSERT_EQ(popup.items.size(), 4u);
    EXPECT_EQ(popup.items[0].id, 526u);
    EXPECT_EQ(popup.items[1].type, MenuItem::Type::Separator);
    EXPECT_EQ(popup.items[2].items.size(), 2u);
    EXPECT_EQ(popup.items[2].items[1].text, "Update &Now");
    EXPECT_EQ(popup.items[3].text, "E&xit\tAlt+F4");
    EXPECT_FALSE(findMenu(resources, 506));
}

TEST(TemplateResources, DamagedBytesAreReportedNotRead) {
    const ModuleResources resources(self);
    const auto compiled = std::string(resources.find(RT_DIALOG, 106)->data);
    const auto menu = std::string(resources.find(RT_MENU, 505)->data);
    // The cuts fall inside the four-byte tag (3), right after the caption's length field with no
    // caption behind it (20), and one byte before the end.
    for (const std::size_t cut : {std::size_t(3), std::size_t(20), compiled.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_THROW(DialogResource::parse(compiled.substr(0, cut)), ResourceError);
    }
    // Bytes left over after the last control are an error as well, so the parser has to end
    // exactly at the end of the data.
    EXPECT_THROW(DialogResource::parse(compiled + "x"), ResourceError);
    std::string hugeCount = compiled;
    // The offset is 16 header bytes, 4 for the caption's length, 24 for "Image Processing Options"
    // and 3 to reach the high byte of the count, so byte 47. The 6 becomes 0x7F000006, or
    // 2130706438 controls. The parser must answer with a ResourceError, not with an attempt to
    // allocate that many. A different caption length moves the offset.
    hugeCount[16 + 4 + 24 + 3] = '\x7F'; // the high byte of the control count after the caption
    EXPECT_THROW(DialogResource::parse(hugeCount), ResourceError);
    EXPECT_THROW(MenuResource::parse(menu.substr(0, menu.size() - 2)), ResourceError);
    // A menu whose first four bytes are replaced by another tag is refused, even though the rest
    // is intact.
    EXPECT_THROW(MenuResource::parse("TDLG" + menu.substr(4)), ResourceError);
}

TEST(TemplateResources, BitmapsArePngImages) {
    const ModuleResources resources(self);
    const auto bitmap = resources.find(RT_BITMAP, 532);
    ASSERT_TRUE(bitmap);
    // These eight bytes are the PNG signature: the resource holds a complete PNG file, not the
    // header and pixel rows of a Windows bitmap.
    EXPECT_TRUE(bitmap->data.starts_with("\x89PNG\r\n\x1a\n"));
}

// The compiler's answer to one manifest line.
testing::ProcessResult compile(const std::filesystem::path& folder, const std::string& manifestLine) {
    // The temporary stream closes the manifest at the end of this statement, before the compiler
    // starts to read it. The fields of a line are separated by tabs.
    std::ofstream(folder / "manifest.txt") << manifestLine << "\n";
    // With -B, Python writes no bytecode files next to the tool.
    return testing::runProcess({TESSALY_PYTHON, "-B", TESSALY_RC_TOOL, (folder / "manifest.txt").string(),
                                (folder / "out.bin").string()});
}

TEST(TemplateCompiler, WrongSourcesFailTheBuildWithTheirPlace) {
    const PrivateTempFolder folder;
    const auto source = folder.path() / "bad.dlg";
    struct Case {
        const char* source;
        const char* says;
    };
    const Case cases[] = {
        {"dialog 1 \"A\"\n  size 10 10\n  button 5 \"x\" 1 1 1 1 blinking\nend\n",
         "bad.dlg:3: unknown style"},
        {"dialog 1 \"A\"\n  size 10 10\n  slider 5 \"x\" 1 1 1 1\nend\n", "bad.dlg:3: unknown line"},
        {"dialog 1 \"A\"\n  size 10 10\n  button 5 \"x\" 1 1 1 1\n  label 5 \"y\" 1 1 1 1\nend\n",
         "control 5 defined twice"},
        {"dialog 1 \"A\n", "bad.dlg:1: text without its closing quote"},
        {"dialog 1 \"A\"\n  button 5 \"x\" 1 1 1 1\nend\n", "dialog 1 has no size"},
        {"dialog 1 \"A\"\n  size 10 10\n", "dialog 1 has no end"},
        {"dialog 70000 \"A\"\n  size 10 10\nend\n", "dialog id out of range"},
        {"dialog 1 \"A\"\n  size 10 10\nend\ndialog 1 \"B\"\n  size 10 10\nend\n", "dialog 1 defined twice"},
        {"dialog 1 \"A\"\n  size 10 10\n  edit 5 \"\" 1 1 1 1 limit=x\nend\n",
         "the length limit is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Each pass truncates and rewrites the same file, so no text of the previous case remains.
        std::ofstream(source) << c.source;
        const auto result = compile(folder.path(), "dialogs\t1033\t" + source.string());
        EXPECT_EQ(result.exitCode, 1);
        // Python also exits with 1 on an uncaught exception, so it is the message that proves the
        // compiler recognised the mistake.
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    std::ofstream(folder.path() / "bad.mnu") << "menu 4\n  popup \"P\"\n    item 1 \"x\"\nend\n";
    const auto unclosed = compile(folder.path(), "menus\t1033\t" + (folder.path() / "bad.mnu").string());
    EXPECT_EQ(unclosed.exitCode, 1);
    EXPECT_NE(unclosed.err.find("bad.mnu:1: no end"), std::string::npos) << unclosed.err;
}

TEST(TemplateCompiler, ABitmapThatIsNoPngFailsTheBuild) {
    const PrivateTempFolder folder;
    // "BM" is how a real Windows bitmap begins, so neither that format nor the .bmp suffix gets
    // past the check.
    std::ofstream(folder.path() / "skin.bmp") << "BM not a png";
    const auto result =
        compile(folder.path(), "file\tBITMAP\t532\t1033\t" + (folder.path() / "skin.bmp").string());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("a bitmap or icon must be a PNG image"), std::string::npos) << result.err;
}

} // namespace
} // namespace tessaly::os
