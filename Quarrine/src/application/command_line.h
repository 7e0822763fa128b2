// CQuarrineCommandLineInfo: the program's command line. Parameters that begin with "/" or "-" are options,
// lower-cased and tried against the option table in its order, the first match winning; what no entry
// takes goes to the server switches (Embedding, Automation, RegServer, UnregServer, in any case).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarrine {

struct CQuarrineCommandLineInfo {
    // The server switches.
    bool m_bRunEmbedded = false;
    bool m_bRunAutomated = false;
    bool m_bRegServer = false;
    bool m_bUnregServer = false;
    // The program's options.
    bool m_bOverridable = false;
    bool m_bUseDefault = false;
    bool m_bExit = false;
    bool m_bScanNotifier = false;
    bool m_bPeriodicUpdate = false;
    std::string m_strPeriodicUpdate; // the interval name after the first ":"
    bool m_bUpdateProfileNo = false;
    bool m_bUpdateProfileYes = false;
    bool m_bAbout = false;
    bool m_bOpen = false;
    bool m_bStop = false;
    bool m_bStart = false;
    bool m_bUpdateProfileNow = false;

    // Takes one parameter.
    void ParseParam(std::string_view parameter);
    // Whether any option of the program (not a server switch) was given.
    bool AnyOption() const;
};

// The arguments after the program name, in order.
CQuarrineCommandLineInfo ParseCommandLine(const std::vector<std::string>& arguments);

} // namespace quarrine
