/*
 * Runs real commands through runProcess to pin down its output capture, argument passing, timeout
 * and exit codes.
 */
#include "testsupport/process.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tessaly::testing::runProcess;

TEST(Subprocess, CapturesBothStreamsAndTheExitCode) {
    auto r = runProcess({"sh", "-c", "printf out; printf err >&2; exit 3"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    EXPECT_FALSE(r.timedOut);
}

TEST(Subprocess, PassesArgumentsWithoutAShell) {
    // printf reuses its format for each argument, so every "|" ends one; a shell would have
    // expanded $HOME.
    auto r = runProcess({"printf", "%s|", "a b", "$HOME", ";"});
    EXPECT_EQ(r.out, "a b|$HOME|;|");
}

TEST(Subprocess, KillsAChildThatOutlivesItsTimeout) {
    auto r = runProcess({"sleep", "30"}, 200ms);
    EXPECT_TRUE(r.timedOut);
    // Killed by signal 9 (SIGKILL), reported shell-style as 137.
    EXPECT_EQ(r.exitCode, 128 + 9);
}

TEST(Subprocess, MissingProgramExitsWith127) {
    EXPECT_EQ(runProcess({"/nonexistent/program"}).exitCode, 127);
}
