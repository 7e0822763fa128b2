// The FTP log settings of the program's settings file and their presence rules.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ftp/ftp_log_config.h"
#include "os/folders.h"

using namespace tessaly::ftp;

namespace {

const std::string kChildren = "<LogFolderPath>/var/x</LogFolderPath><LogFileName>a.txt</LogFileName>"
                              "<PrevLogFileName>b.txt</PrevLogFileName><LoggerSize>700000</LoggerSize>";

// Logging is switched on before the read, so a result of off can come only from
// ReadFtpLogSettings. The output stream is a temporary that is closed at the end of its statement,
// so the text is on disk before it is read, and the folder lives until the function returns.
ServerSettings Read(const std::string& text) {
    tessaly::os::PrivateTempFolder folder;
    const auto path = folder.path() / "quarrine.config";
    std::ofstream(path) << text;
    ServerSettings s;
    s.logEnabled = true;
    ReadFtpLogSettings(path, s);
    return s;
}

} // namespace

TEST(FtpLogConfig, EveryPartMustBePresent) {
    // The switch is off for the exact text "false" alone: "False" and even an empty value count as
    // on. The four child elements must be present but may be empty, and one missing child or
    // unreadable XML turns logging off.
    struct Case {
        const char* what;
        std::string text;
        bool enabled;
    } cases[] = {
        {"complete", "<quarrine><FTPLogger enabled=\"true\">" + kChildren + "</FTPLogger></quarrine>", true},
        {"False is on", "<q><FTPLogger enabled=\"False\">" + kChildren + "</FTPLogger></q>", true},
        {"empty texts",
         "<q><FTPLogger enabled=\"\"><LogFolderPath/><LogFileName/><PrevLogFileName/><LoggerSize/>"
         "</FTPLogger></q>",
         true},
        {"false is off", "<q><FTPLogger enabled=\"false\">" + kChildren + "</FTPLogger></q>", false},
        {"no enabled", "<q><FTPLogger>" + kChildren + "</FTPLogger></q>", false},
        {"no LoggerSize",
         "<q><FTPLogger enabled=\"true\"><LogFolderPath/><LogFileName/><PrevLogFileName/></FTPLogger></q>",
         false},
        {"no FTPLogger", "<q><menu/></q>", false},
        {"not XML", "<q><FTPLogger enabled=\"true\">", false},
        {"empty file", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Read(c.text).logEnabled, c.enabled) << c.what;
}

TEST(FtpLogConfig, TextsReplaceTheDefaultsUnlessEmpty) {
    ServerSettings s = Read("<q><FTPLogger enabled=\"yes\">" + kChildren + "</FTPLogger></q>");
    EXPECT_EQ(s.logFolder, "/var/x");
    EXPECT_EQ(s.logFileName, "a.txt");
    EXPECT_EQ(s.prevLogFileName, "b.txt");
    EXPECT_EQ(s.logMaxSize, 700000);
    // Empty elements leave the default file names in place, and a size of 500000 ends up as
    // 600000.
    s = Read("<q><FTPLogger enabled=\"yes\"><LogFolderPath/><LogFileName/><PrevLogFileName/>"
             "<LoggerSize>500000</LoggerSize></FTPLogger></q>");
    EXPECT_EQ(s.logFileName, "FTPLogger.txt");
    EXPECT_EQ(s.prevLogFileName, "FTPPrevLogger.txt");
    EXPECT_EQ(s.logMaxSize, 600000);
    // A size that isn't a number is no error either: the maximum stays at 600000 and the other
    // settings are still read.
    EXPECT_EQ(Read("<q><FTPLogger enabled=\"1\"><LogFolderPath/><LogFileName/><PrevLogFileName/>"
                   "<LoggerSize>big</LoggerSize></FTPLogger></q>")
                  .logMaxSize,
              600000);
}
