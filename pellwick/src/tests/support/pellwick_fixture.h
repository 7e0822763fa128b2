// What Pellwick's tests share: the registration of the two libraries, casperon.config beside the test
// program, records read back, and the network the agents of a test answer on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "XBSDKDiscovery.h"
#include "com/guid.h"
#include "com/types.h"

namespace pellwick::testing {

// regsvr32 on Pellwick and Ismerel, and the ProgID XBSDK.CprCgr of the copier driver the legacy validator
// selects (registered by the copier collection in the product).
void RegisterLibraries();
// The driver's ProgID points at the CLSID, or is removed.
void RegisterCprCgr(bool registered);

// Writes casperon.config beside the program with the elements inside <protocols>.
void WriteCasperonConfig(const std::string& protocols);

// A folder of the test's own for agents and files.
std::filesystem::path Scratch(const std::string& name);

// Sets TESSALY_TEST_SNMP_AGENTS: port 161 of each address is served by the loopback port after it.
void MapAgents(const std::vector<std::pair<std::string, int>>& agents);

// The HR texts of the record's ErrorInfo entries, in order; empty when the text does not parse.
std::vector<std::string> EntryCodes(const ValidationRecord& record);
// The record's ErrorInfos text as UTF-8.
std::string RecordXml(const ValidationRecord& record);
// The text of a BSTR member as UTF-8 ("(null)" for none).
std::string Text(BSTR text);

// Writes the default value of a key below HKEY_CLASSES_ROOT as a string, creating the key.
void WriteClassesValue(const std::string& key, const std::string& text);
// The same with a DWORD.
void WriteClassesNumber(const std::string& key, DWORD number);

} // namespace pellwick::testing
