// The test's side of the stand-in FTP server object: its call log, its filter lists and the requests it
// takes (see standin/standin_quarrine_main.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "XBSDKLib.h"
#include "XBSDKLib_proxy.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/registration.h"
#include "com/remoting/activeobjects.h"
#include "testsupport/bus_daemon.h"

namespace casperon::testing {

// The process that serves the stand-in; 0 when none does.
inline pid_t StandInPid() {
    return tessaly::testing::busNameOwner(tessaly::com::busNameOfClass(CLSID_VarnoXBQuarrine));
}

inline std::filesystem::path StandInLogFile() {
    return std::filesystem::path(std::getenv("TESSALY_ROOT")) / "standin-quarrine.log";
}

inline std::vector<std::string> StandInLog() {
    std::ifstream in(StandInLogFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The log's lines that begin with the call's name.
inline std::vector<std::string> StandInCalls(std::string_view call) {
    std::vector<std::string> found;
    for (const auto& line : StandInLog())
        if (line.rfind(std::string(call) + " ", 0) == 0 || line == call)
            found.push_back(line);
    return found;
}

inline CComPtr<IVarnoQuarrine> StandIn() {
    CComPtr<IUnknown> active;
    CComPtr<IVarnoQuarrine> server;
    EXPECT_EQ(GetActiveObject(CLSID_VarnoXBQuarrine, nullptr, &active), S_OK);
    if (active)
        active->QueryInterface(IID_IVarnoQuarrine, reinterpret_cast<void**>(&server));
    return server;
}

// A request to the stand-in: arguments in declared order.
inline void AskStandIn(DISPID id, std::vector<CComVariant> arguments = {}) {
    CComPtr<IDispatch> control;
    ASSERT_EQ(StandIn()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&control)), S_OK);
    std::vector<CComVariant> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    ASSERT_EQ(control->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
}

// The stand-in's list of the type and mode.
inline std::vector<std::string> StandInList(QvrFtpFilterType type, QvrFtpSecurityMode mode) {
    tagFTPFILTER filter{};
    EXPECT_EQ(StandIn()->GetFTPFilters(type, mode, &filter), S_OK);
    std::vector<std::string> items;
    for (UINT i = 0; i < filter.nSize; ++i)
        items.push_back(tessaly::com::toUtf8(tessaly::com::view(filter.bstrFilterItem[i])));
    tessaly::com::remoting::Wire<tagFTPFILTER>::clear(filter);
    return items;
}

} // namespace casperon::testing
