// The program's command line: the option table, its order and the server switches.
#include <gtest/gtest.h>

#include "application/command_line.h"

namespace quarrine {
namespace {

// Each row is parsed alone into a fresh object, so a flag set by one row cannot satisfy the next.
// The rows mix both prefixes, "/" and "-", and upper and lower case, because all of these
// spellings must match.
TEST(CommandLine, EachParameterSetsTheFirstOptionItMatches) {
    struct Case {
        std::vector<std::string> arguments;
        // A pointer to member lets one loop read a different flag for each row. Only the flag
        // named in the row is checked.
        bool CQuarrineCommandLineInfo::*flag;
    } cases[] = {
        {{"/usedefault"}, &CQuarrineCommandLineInfo::m_bUseDefault},
        {{"-OVERRIDABLE"}, &CQuarrineCommandLineInfo::m_bOverridable},
        {{"/Exit"}, &CQuarrineCommandLineInfo::m_bExit},
        {{"/scannotifier"}, &CQuarrineCommandLineInfo::m_bScanNotifier},
        {{"/periodicupdate:1hour"}, &CQuarrineCommandLineInfo::m_bPeriodicUpdate},
        {{"/open"}, &CQuarrineCommandLineInfo::m_bOpen},
        {{"/start"}, &CQuarrineCommandLineInfo::m_bStart},
        {{"/stop"}, &CQuarrineCommandLineInfo::m_bStop},
        {{"/about"}, &CQuarrineCommandLineInfo::m_bAbout},
        {{"/updateprofilenow"}, &CQuarrineCommandLineInfo::m_bUpdateProfileNow},
        {{"/updateprofile:no"}, &CQuarrineCommandLineInfo::m_bUpdateProfileNo},
        {{"/UpdateProfile:YES"}, &CQuarrineCommandLineInfo::m_bUpdateProfileYes},
        {{"/Embedding"}, &CQuarrineCommandLineInfo::m_bRunEmbedded},
        {{"-automation"}, &CQuarrineCommandLineInfo::m_bRunAutomated},
        {{"/RegServer"}, &CQuarrineCommandLineInfo::m_bRegServer},
        {{"/unregserver"}, &CQuarrineCommandLineInfo::m_bUnregServer},
    };
    for (const auto& c : cases) {
        const CQuarrineCommandLineInfo info = ParseCommandLine(c.arguments);
        EXPECT_TRUE(info.*c.flag) << c.arguments.front();
    }
}

TEST(CommandLine, TheTextAfterTheColonIsTakenLowerCased) {
    CQuarrineCommandLineInfo info = ParseCommandLine({"/PeriodicUpdate:3Hours"});
    EXPECT_EQ(info.m_strPeriodicUpdate, "3hours");
    // The name may stand anywhere in the parameter. The value starts after the first colon, so
    // "/xperiodicupdatex:a:b" gives "a:b" and not "b".
    info = ParseCommandLine({"/xperiodicupdatex:a:b"});
    EXPECT_TRUE(info.m_bPeriodicUpdate) << "a parameter that contains the name";
    EXPECT_EQ(info.m_strPeriodicUpdate, "a:b");
    // A known name with a value other than yes or no sets neither flag and does not count as an
    // option.
    info = ParseCommandLine({"/updateprofile:maybe"});
    EXPECT_FALSE(info.m_bUpdateProfileNo || info.m_bUpdateProfileYes || info.AnyOption());
}

TEST(CommandLine, ParametersWithoutPrefixAndUnknownOptionsSetNothing) {
    // One parameter for each way to miss: no prefix, an unknown name, a prefix with no name after
    // it, and an empty string.
    const CQuarrineCommandLineInfo info = ParseCommandLine({"start", "/colour", "-", ""});
    EXPECT_FALSE(info.AnyOption());
    // These flags are read by name, so the test holds whether or not AnyOption counts them.
    EXPECT_FALSE(info.m_bRunEmbedded || info.m_bRegServer || info.m_bUnregServer || info.m_bRunAutomated);
}

TEST(CommandLine, SeveralParametersSetSeveralFlags) {
    // Flags add up over the parameters: start and stop do not cancel each other, and order plays
    // no part.
    const CQuarrineCommandLineInfo info = ParseCommandLine({"/start", "/stop", "/usedefault"});
    EXPECT_TRUE(info.m_bStart);
    EXPECT_TRUE(info.m_bStop);
    EXPECT_TRUE(info.m_bUseDefault);
    EXPECT_FALSE(info.m_bUpdateProfileNow) << "exact names: updateprofilenow is not updateprofile";
}

} // namespace
} // namespace quarrine
