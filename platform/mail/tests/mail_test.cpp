// The mail hand-off against programs of the test's own on PATH: a recording xdg-email, and xdg-mime either
// the real one over a mimeapps.list of the test or one that answers what the test says.
#include "mail/mail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/error.h"
#include "os/folders.h"

namespace tessaly::mail {
namespace {

namespace fs = std::filesystem;

void WriteScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms(0700));
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The arguments a recording program wrote, NUL after each.
std::vector<std::string> Arguments(const fs::path& record) {
    std::vector<std::string> args;
    std::string text = ReadFile(record);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        args.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

class Mail : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        bin = temp.path() / "bin";
        fs::create_directory(bin);
        setenv("PATH", bin.c_str(), 1);
        // The desktop is none of those xdg-mime asks with their own tools.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "DESKTOP_SESSION", "XDG_SESSION_DESKTOP", "MATE_DESKTOP_SESSION_ID"})
            unsetenv(name);
    }
    void TearDown() override { setenv("PATH", path_.c_str(), 1); }

    // xdg-email records its arguments and ends with the exit code.
    void RecordingComposer(int exitCode = 0) {
        WriteScript(bin / "xdg-email", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                           (temp.path() / "mail.args").string() + "'\nexit " +
                                           std::to_string(exitCode) + "\n");
    }
    // xdg-mime answers the handler (nothing when empty) with the exit code.
    void AnsweringMimeTool(const std::string& handler, int exitCode = 0) {
        WriteScript(bin / "xdg-mime", (handler.empty() ? "" : "echo '" + handler + "'\n") + "exit " +
                                          std::to_string(exitCode) + "\n");
    }

    os::PrivateTempFolder temp;
    fs::path bin;
    std::string path_;
};

TEST_F(Mail, AvailableOnlyWithTheComposerAndAMailtoHandler) {
    EXPECT_FALSE(isMailAvailable()) << "neither program";
    AnsweringMimeTool("mail-reader.desktop");
    EXPECT_FALSE(isMailAvailable()) << "no xdg-email";
    RecordingComposer();
    EXPECT_TRUE(isMailAvailable());
    AnsweringMimeTool("");
    EXPECT_FALSE(isMailAvailable()) << "no handler named";
    AnsweringMimeTool("mail-reader.desktop", 4);
    EXPECT_FALSE(isMailAvailable()) << "xdg-mime failed";
    EXPECT_FALSE(fs::exists(temp.path() / "mail.args")) << "asking starts no composer";
}

// The real xdg-mime reads the handler from the user's mimeapps.list, and takes it only when its desktop entry
// names a program that exists.
TEST_F(Mail, TheDesktopsMimeappsListDecides) {
    if (!fs::exists("/usr/bin/xdg-mime"))
        GTEST_SKIP() << "xdg-utils is not installed";
    setenv("PATH", (bin.string() + ":" + path_).c_str(), 1);
    RecordingComposer();
    const fs::path config = temp.path() / "config", data = temp.path() / "data";
    fs::create_directories(data / "applications");
    fs::create_directory(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
    std::ofstream(data / "applications" / "reader.desktop")
        << "[Desktop Entry]\nType=Application\nName=Reader\nExec=" << (bin / "xdg-email").string() << " %u\n";
    EXPECT_FALSE(isMailAvailable()) << "no mimeapps.list";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/mailto=reader.desktop\n";
    EXPECT_TRUE(isMailAvailable());
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\ntext/html=reader.desktop\n";
    EXPECT_FALSE(isMailAvailable()) << "a handler of another type only";
}

TEST_F(Mail, ComposeHandsEveryTextOverAsOneArgument) {
    RecordingComposer();
    const std::string name = "Scan \"q\" $(touch x); y\nz.pdf;";
    const Message message{name, name, {"/scans/a b/Scan \"q\".pdf", "/scans/second.tif"}};
    EXPECT_TRUE(compose(message));
    EXPECT_EQ(Arguments(temp.path() / "mail.args"),
              (std::vector<std::string>{"--utf8", "--subject", name, "--body", name, "--attach",
                                        "/scans/a b/Scan \"q\".pdf", "--attach", "/scans/second.tif"}));
    EXPECT_FALSE(fs::exists(fs::current_path() / "x")) << "nothing ran through a shell";
}

TEST_F(Mail, AComposerThatFailsOrCannotStartIsAFailure) {
    RecordingComposer(1);
    EXPECT_FALSE(compose({"a.pdf;", "a.pdf;", {"/scans/a.pdf"}}));
    // One that cannot start is not replaced by another one later on PATH.
    fs::create_directory(temp.path() / "later");
    WriteScript(temp.path() / "later" / "xdg-email", "exit 0\n");
    setenv("PATH", (bin.string() + ":" + (temp.path() / "later").string()).c_str(), 1);
    WriteScript(bin / "xdg-email", "");
    std::ofstream(bin / "xdg-email") << "#!/nonexistent/interpreter\n";
    EXPECT_THROW(compose({"a.pdf;", "a.pdf;", {"/scans/a.pdf"}}), os::OsError);
    fs::remove(bin / "xdg-email");
    fs::remove(temp.path() / "later" / "xdg-email");
    EXPECT_THROW(compose({"a.pdf;", "a.pdf;", {"/scans/a.pdf"}}), os::OsError);
}

} // namespace
} // namespace tessaly::mail
