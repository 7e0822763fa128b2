/*
 * Builds data file documents as text, drives profiles collections through COM calls and reads the
 * outcome back from the document or the saved file. SetUp has to run first, since it registers the
 * classes, starts the base fixture and makes the folders that the tests write to. A test then gets
 * a collection through MakeCollection or Collection and passes it to the helpers that add, fetch
 * and count profiles. Helpers that return a value report a failed call without stopping the test
 * and hand back an empty or marked result. For a saved file, OleSummary unpacks the document that
 * Lint can then query.
 */
#include "local_profiles_fixture.h"

#include "com/combstr.h"
#include "com/comvariant.h"
#include "framework/folders.h"
#include "framework/registry_string.h"
#include "testsupport/process.h"
#include "ulvenic_fixture.h"

namespace ulvenic::testing {

namespace fs = std::filesystem;
using tessaly::testing::runProcess;

// Joins the fields into the markup without escaping them, so a caller has to pass text that is
// already valid XML. The reference to the transfer service goes in twice, for the default and for
// the value. The %id% in the flow's objectref stays as it is written; the id itself is the text of
// the value element.
std::string ProfileElement(const FileProfile& profile) {
    return R"(<profile name=")" + profile.name +
           R"(" profiletype="DESKTOP" GUID="{cb10cb42-393e-4915-92d1-37c17809d5bc}" maxlength="36" )"
           R"(notifybeforechange="true" notifyafterchange="true" notifyonload="false"><properties>)"
           R"(<property name="initial" option="OPTIONAL" status="OK" persist="true" type="CHAR" )"
           R"(access="READWRITE" maxlength="1"><value/></property>)"
           R"(<property name="transfer_service" option="REQUIRED" status="OK" persist="true" type="OBJECT" )"
           R"(access="READWRITE"><default progid="Quarrine.VarnoXBFTPService" objectref=")" +
           profile.transferObjectRef +
           R"(" fileref="">ftp</default><value progid="Quarrine.VarnoXBFTPService" )"
           R"(objectref=")" +
           profile.transferObjectRef +
           R"(" fileref="">ftp</value></property>)"
           R"(<property name="flow" option="OPTIONAL" status="OK" persist="true" type="OBJECT" )"
           R"(access="READWRITE"><value progid=")" +
           profile.flowProgId + R"(" objectref="/casperon/flows/flow[@id='%id%']" fileref="">)" +
           profile.flowId +
           R"(</value></property>)"
           R"(<property name="scandir" option="OPTIONAL" status="OK" persist="true" type="STRING" )"
           R"(access="READONLY"><value>)" +
           profile.scandir + "</value></property></properties></profile>";
}

std::string ItemXml(const std::string& name) {
    return R"(<profileitem name=")" + name + R"("/>)";
}

// The fragments are inserted as given, so several items, profiles or flows can be passed as one
// joined string. A profile needs both parts under the same name: ItemXml for the collection's list
// and ProfileElement for the profile data.
std::string DataFileXml(const std::string& collection, const std::string& items, const std::string& profiles,
                        const std::string& flows, const std::string& version) {
    return R"(<casperon version=")" + version + R"("><profiles name=")" + collection + R"(">)" + items +
           "</profiles><profiledata>" + profiles + R"(</profiledata><flows name="flows">)" + flows +
           "</flows></casperon>";
}

// The registry is filled before the base SetUp runs, so that whatever it starts finds the ProgIDs
// in place.
void LocalProfilesProcess::SetUp() {
    ASSERT_EQ(RunRegistrationTool(), 0);
    // The services subtree names the classes of its adapters, accounts and filters by the ProgIDs that their
    // registration writes.
    for (const auto& [clsid, progId] :
         {std::pair{"{D134CEF9-AAAB-40A5-BA10-CCA2AFCFCB07}", "XBSDK.VarnoXBAdapters.1"},
          std::pair{"{789AA2F3-7297-4450-997F-7BAAD5934D1D}", "XBSDK.VarnoXBFTPAccounts.1"},
          std::pair{"{66B78D36-AAC4-480B-94A2-F99C2A05100E}", "XBSDK.VarnoXBFTPIPFilter.1"},
          std::pair{"{6C198283-23EB-4C31-8245-6839F5F3E459}", "casperon.VarnoXBFTPExtFilter.1"}}) {
        const std::string key = std::string("CLSID\\") + clsid + "\\ProgID";
        HKEY opened = nullptr;
        // Makes sure that the key exists. The handle is closed at once because the write below
        // takes the root and the path, not the handle.
        ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(std::string_view(key)), &opened), ERROR_SUCCESS);
        RegCloseKey(opened);
        ASSERT_TRUE(QVR::WriteRegistryString(HKEY_CLASSES_ROOT, key, "", progId));
    }
    // A fatal assertion inside the base SetUp returns from that function alone; the wrapper ends
    // this one as well, before folder is used further down.
    ASSERT_NO_FATAL_FAILURE(FlowsProcess::SetUp());
    ftpRoot = QVR::GetFtpRootFolder();
    ASSERT_FALSE(ftpRoot.empty());
    fs::create_directories(ftpRoot);
    // Named after the running test, so two tests of the fixture do not share data files. It lies
    // under folder, hence after the base SetUp.
    files = folder / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(files);
}

HRESULT LocalProfilesProcess::MakeCollection(const char16_t* name, CComPtr<IVarnoXBProfiles>& collection,
                                             const fs::path& file) {
    // Emptied first, so that after a failure the caller does not go on with the collection of an
    // earlier call.
    collection.Release();
    CComPtr<IDispatch> created;
    // Without a path the argument is an empty variant rather than an empty string.
    const CComVariant source =
        file.empty() ? CComVariant() : CComVariant(CComBSTR(std::string_view(file.string())));
    const HRESULT hr = application->CreateInstance(CComVariant(u"XBSDK.VarnoXBLocalProfiles"),
                                                   CComVariant(name), source, &created);
    if (FAILED(hr))
        return hr;
    return created->QueryInterface(&collection);
}

// Reports a failure without ending the test, since a fatal assertion needs a function that returns
// void. The caller has to check the pointer before using it.
CComPtr<IVarnoXBProfiles> LocalProfilesProcess::Collection(const char16_t* name) {
    CComPtr<IVarnoXBProfiles> collection;
    EXPECT_EQ(MakeCollection(name, collection), S_OK);
    return collection;
}

std::string LocalProfilesProcess::AddFlow(bool makeDefault) {
    CComPtr<IVarnoXBFlow> flow;
    EXPECT_EQ(New(flow), S_OK);
    if (!flow)
        return {};
    // The id is needed in UTF-16 for the COM call and returned in UTF-8, the form in which Select
    // and FlowOf give ids for comparison.
    const std::u16string id = IdOf(flow);
    if (makeDefault) {
        EXPECT_EQ(flows->put_DefaultFlow(CComVariant(id.c_str())), S_OK);
    }
    return tessaly::com::toUtf8(id);
}

void LocalProfilesProcess::NewProfile(IVarnoXBProfiles* collection, const char16_t* name,
                                      const char16_t* directory) {
    const CComVariant folder = directory ? CComVariant(directory) : CComVariant();
    // The recorded error codes are added to the message, as the HRESULT alone does not tell which
    // steps failed.
    ASSERT_EQ(collection->New(CComBSTR(name), qvrProfileType_Desktop, VARIANT_FALSE, folder), S_OK)
        << ::testing::PrintToString(Recorded());
}

CComPtr<IVarnoXBProfile> LocalProfilesProcess::ItemOf(IVarnoXBProfiles* collection, const VARIANT& index) {
    CComPtr<IVarnoXBProfile> profile;
    EXPECT_EQ(collection->get_Item(index, &profile), S_OK);
    return profile;
}

// A null profile or a failed call gives a marker text, so that a comparison fails readably and
// does not crash.
std::string LocalProfilesProcess::NameOf(IVarnoXBProfile* profile) {
    CComBSTR name;
    if (!profile || profile->get_Name(&name) != S_OK)
        return "<no profile>";
    return name.utf8();
}

LONG LocalProfilesProcess::CountOf(IVarnoXBProfiles* collection) {
    // Starts at -1, so a failed call cannot pass for an empty collection.
    LONG count = -1;
    EXPECT_EQ(collection->get_Count(&count), S_OK);
    return count;
}

// The name is placed between single quotes in the XPath and so must not contain one. For "Beta"
// the predicate reads profile[@name='Beta'].
std::string LocalProfilesProcess::FlowOf(const std::string& profile) {
    return Select(tessaly::com::toUtf16("//profiledata/profile[@name='" + profile +
                                        "']/properties/property[@name='flow']/value"));
}

std::string LocalProfilesProcess::OleSummary(const fs::path& file, const fs::path& contents) {
    static constexpr const char* kReader = R"(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
open(sys.argv[2], 'wb').write(ole.openstream('CONTENTS').read())
print(ole.root.clsid, ' '.join('/'.join(entry) for entry in ole.listdir(streams=True, storages=True)))
)";
    // With -c, Python puts the script's own arguments at sys.argv[1] and [2]: the compound file to
    // read and the file to write its CONTENTS stream to.
    const auto read = runProcess({TESSALY_PYTHON, "-c", kReader, file.string(), contents.string()});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    return read.out;
}

std::string LocalProfilesProcess::Lint(const fs::path& file, const std::string& xpath) {
    const auto lint = runProcess({"xmllint", "--xpath", xpath, file.string()});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    return lint.out;
}

} // namespace ulvenic::testing
