// The driver library as a module: what registration writes into the test's data root and unregistration
// removes, its class object, and how long it must stay loaded, as the row of the driver modules' table; and
// the templates its drivers make new profiles from.
#include "driver_module.h"
#include "os/resource_url.h"

namespace ondrisk {
namespace {

using mirelto::testing::DriverModule;
using mirelto::testing::DriverModuleRow;

constexpr char kClsid[] = "{BD02014F-E1AB-4323-AC25-E67B89795924}";

INSTANTIATE_TEST_SUITE_P(Ondrisk, DriverModule,
                         ::testing::Values(DriverModuleRow{
                             .what = "Ondrisk",
                             .library = ONDRISK_LIBRARY,
                             .regsvr = ONDRISK_REGSVR,
                             .classes = {{CLSID_CprMfpif, "CprMfpif"}},
                             .eventSources = false,
                             .typeLibrary = "TypeLib\\{10E0DBB7-660F-4B83-B313-9773F43E7E3F}",
                             .typeLibraryText = "Ondrisk 1.0 Type Library",
                             .foreign = CLSID_Mirelto,
                             // A DNS name without a cache: the driver binds without asking anyone.
                             .copierXml = std::string("<copier ip=\"copier.invalid\" GUID=\"") + kClsid +
                                          "\"/>"}),
                         mirelto::testing::PrintRow);

// Of this library alone.
TEST_P(DriverModule, ANewProfileOfTheWebServiceDriverIsOneOfTheXmlPageDriver) {
    CComPtr<IVarnoXBClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_CprMfpif, IID_IVarnoXBClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<IVarnoXBCopierInternal> driver;
    ASSERT_NO_FATAL_FAILURE(
        CreateDriver(factory, IID_IVarnoXBCopierInternal, reinterpret_cast<void**>(&driver)));
    // The templates new and linked profiles are made from, as the driver names them.
    for (const char16_t* suffix : {u"-EMBED", u"-LINK"}) {
        SCOPED_TRACE(CComBSTR(suffix).utf8());
        CComBSTR url;
        ASSERT_EQ(driver->GetResourceUrl(CComBSTR(suffix), CComBSTR(u"xml"), &url), S_OK);
        EXPECT_EQ(url.utf8(), std::string("res://") + ONDRISK_LIBRARY + "/xml/\"" + kClsid +
                                  CComBSTR(suffix).utf8() + "\"");
        const std::string own = tessaly::os::loadResourceUrl(url.utf8());
        const std::string mirelto = tessaly::os::loadResourceUrl(
            std::string("res://") + MIRELTO_LIBRARY + "/xml/\"{6949D4E8-7DE0-42D1-8B53-ED991DBE3CAD}" +
            CComBSTR(suffix).utf8() + "\"");
        ASSERT_FALSE(mirelto.empty());
        EXPECT_EQ(own, mirelto);
    }
}

} // namespace
} // namespace ondrisk
