// The driver library as a module: what registration writes into the test's data root and unregistration
// removes, its class objects, and how long it must stay loaded, as the row of the driver modules' table.
#include "copier_elements.h"
#include "driver_module.h"

namespace mirelto::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(Mirelto, DriverModule,
                         ::testing::Values(DriverModuleRow{
                             .what = "Mirelto",
                             .library = MIRELTO_LIBRARY,
                             .regsvr = MIRELTO_REGSVR,
                             .classes = {{CLSID_Mirelto, "Mirelto"}, {CLSID_CprSOAP, "CprSOAP"}},
                             .eventSources = true,
                             .typeLibrary = {},
                             .typeLibraryText = {},
                             .foreign = CLSID_CprCgr,
                             .copierXml = CopierXml("192.0.2.7", PageText("copier_utf8.xml"))}),
                         PrintRow);

} // namespace
} // namespace mirelto::testing
