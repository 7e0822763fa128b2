// CQVRLaunchPgmDlg and CQVRCmdLineDlg: the Launch Program Options dialog's object and its Command Line
// dialog's, which hold the launch step's options between runs.
#pragma once

#include <string>

namespace draventh {

// What the launched program works on.
enum LaunchArgumentType : int {
    kArgumentsUnset = 0,
    kArgumentsImage = 1,
    kArgumentsText = 2,
    kArgumentsCustom = 4
};

class CQVRCmdLineDlg {
public:
    int argumentType = kArgumentsImage;
    std::u16string commandText; // CmdArg
};

class CQVRLaunchPgmDlg {
public:
    // The stored argument type; 0 becomes 1, and is stored so.
    int ArgumentType();
    // The stored command text, else "<image>" for types 0 and 1, "<text>" for type 2, empty for others.
    std::u16string CommandText() const;

    CQVRCmdLineDlg commandLine;
    std::u16string applicationPath; // AppPath
    int fileType = 0;               // 1 image files, 2 text files, 3 both
    int argumentType = kArgumentsUnset;
};

} // namespace draventh
