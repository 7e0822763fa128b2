/*
 * Checks how a path is recognised as a processing instruction, how single values are read from it,
 * and how a command object is built from it and keeps its files. The functions are called
 * directly, with no server or socket. An instruction is recognised first, its text and an optional
 * file name then go into the object, and later objects for the same job can be merged into it.
 */
#include <gtest/gtest.h>

#include "ftp/command_object.h"

using namespace tessaly::ftp;

TEST(ProcessingInstruction, FollowsTheGrammar) {
    struct Case {
        const char* text;
        bool instruction;
        // The expected "f" value, which is read even from text that is no valid instruction:
        // "@@f=12" without "h" is refused and still gives "12". A "#" ends a value, but leading
        // ones are skipped, so "##7" gives "7".
        const char* flow;
    } cases[] = {
        {"uri:scan/qvr", true, ""},
        {"URI:SCAN/QVR@@", true, ""},
        {"uri:scan/qvr@@h=AB@f=12", true, "12"},
        {"uri:scan/qvr@@f=12", false, "12"},
        {"URI:SCAN/QVR@@h=AB@f=12", false, "12"},
        {"uri:scan/qvrXYf=12@h=AB", true, "12"},
        {"uri:scan/qvr@@@@@f=12@@h=AB@", true, "12"},
        {"uri:scan/qvr@@fx@h=AB", true, ""},
        {"uri:scan/qvr@@f=@h=AB", true, ""},
        {"uri:scan/qvr@@f=12#tail@h=AB", true, "12"},
        {"uri:scan/qvr@@f=##7@h=AB", true, "7"},
        {"", false, ""},
        {"scans", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsProcessingInstruction(c.text), c.instruction) << c.text;
        EXPECT_EQ(GetInstructionValue("f", c.text), c.flow) << c.text;
    }
}

TEST(ProcessingInstruction, RefusesAnOverlongTail) {
    EXPECT_FALSE(IsProcessingInstruction("uri:scan/qvr@@f=1@h=" + std::string(500, 'A')));
}

TEST(CreateCommandObject, TakesTheInstructionFromCwdAndStor) {
    auto a = CreateCommandObject(1, 9, "127.0.0.1", "/uri:scan/qvr@@f=1@h=AB");
    auto b = CreateCommandObject(1, 9, "127.0.0.1", "./uri:scan/qvr@@f=1@h=AB");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->IsSameInstruction(*b));
    EXPECT_EQ(a->GetKind(), CCommandObj::Kind::Flow);
    auto legacy = CreateCommandObject(0, 9, "127.0.0.1", "./scans");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->GetInstruction(), "./scans");

    // The file name is what follows the last slash; the slash inside "uri:scan/qvr" stays in the
    // instruction. Without a file name no object is made.
    auto stor = CreateCommandObject(1, 16, "127.0.0.1", "uri:scan/qvr@@f=1@h=AB/scan.tif");
    ASSERT_TRUE(stor);
    EXPECT_EQ(stor->GetInstruction(), "uri:scan/qvr@@f=1@h=AB");
    EXPECT_EQ(stor->GetFile(0), "scan.tif");
    EXPECT_EQ(CreateCommandObject(1, 16, "127.0.0.1", "uri:scan/qvr@@f=1@h=AB"), nullptr);
    EXPECT_EQ(CreateCommandObject(1, 9, "127.0.0.1", "scans"), nullptr);
    EXPECT_EQ(CreateCommandObject(2, 9, "127.0.0.1", "uri:scan/qvr"), nullptr);
}

TEST(CCommandObj, KeepsEachFileOnceInOrder) {
    CCommandObj obj(CCommandObj::Kind::Flow, 9, "127.0.0.1", "x", "uri:scan/qvr");
    obj.AddFile("/a");
    obj.AddFile("/b");
    obj.AddFile("/a");
    EXPECT_EQ(obj.Files(), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(obj.GetFile(5), "");
    obj.RemoveFile("/a");
    EXPECT_FALSE(obj.HasFile("/a"));
    CCommandObj other(CCommandObj::Kind::Flow, 16, "127.0.0.1", "y", "uri:scan/qvr");
    other.AddFile("/c");
    other.AddFile("/b");
    // "/b" is already held, so only "/c" is added, at the end. The result 2 is therefore not the
    // number of files added.
    EXPECT_EQ(obj.MergeFiles(other), 2);
    EXPECT_EQ(obj.Files(), (std::vector<std::string>{"/b", "/c"}));
}
