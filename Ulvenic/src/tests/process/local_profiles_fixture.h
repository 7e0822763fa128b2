// Casperon as its own process on the test's private session bus with Ulvenic and the flow manager loaded into
// it, the test flow started by the bus, and this test as their client: local profiles collections made by
// the application object, their data files, and what independent readers make of those files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "XBSDKLib.h"
#include "com/comptr.h"
#include "flows_fixture.h"

namespace ulvenic::testing {

using Codes = std::vector<std::string>;

// The text of a data file's document: a collection of one profile (name, scan directory and flow id as
// given, its OBJECT values as the template has them unless told) and the flows given.
struct FileProfile {
    std::string name = "Scan";
    std::string scandir{};
    std::string flowId{};
    std::string transferObjectRef = "/casperon/services/service[@serviceID='%id%']";
    std::string flowProgId = "XBSDK.VarnoXBFlowHandler";
};
std::string ProfileElement(const FileProfile& profile);
std::string DataFileXml(const std::string& collection, const std::string& items, const std::string& profiles,
                        const std::string& flows, const std::string& version = "3.2.10.0");
std::string ItemXml(const std::string& name);

class LocalProfilesProcess : public kortaval::testing::FlowsProcess {
protected:
    void SetUp() override;

    // The collection of that name, made by the application object (with its data file when one is given).
    HRESULT MakeCollection(const char16_t* name, CComPtr<IVarnoXBProfiles>& collection,
                           const std::filesystem::path& file = {});
    CComPtr<IVarnoXBProfiles> Collection(const char16_t* name);
    // A new flow of the test flow class, the default flow when asked; its id.
    std::string AddFlow(bool makeDefault = false);
    // A new profile of the collection, asserted to be made.
    static void NewProfile(IVarnoXBProfiles* collection, const char16_t* name,
                           const char16_t* directory = nullptr);
    static CComPtr<IVarnoXBProfile> ItemOf(IVarnoXBProfiles* collection, const VARIANT& index);
    static std::string NameOf(IVarnoXBProfile* profile);
    static LONG CountOf(IVarnoXBProfiles* collection);
    using FlowsProcess::CountOf;
    // The id that the profile data of that name holds as its flow.
    std::string FlowOf(const std::string& profile);

    // What python3-olefile reads of a compound file: the root's class id and the stream names, one line; and
    // the text of its CONTENTS stream, written into contents.
    static std::string OleSummary(const std::filesystem::path& file, const std::filesystem::path& contents);
    // What xmllint's --xpath answers on the file.
    static std::string Lint(const std::filesystem::path& file, const std::string& xpath);

    // The FTP root, made; a folder of the test's own for its files.
    std::filesystem::path ftpRoot;
    std::filesystem::path files;
};

} // namespace ulvenic::testing
