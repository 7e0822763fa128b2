// A local server executable for the registration tests: /RegServer and /UnregServer.
#include "com/comcoclass.h"
#include "com/module.h"
#include "testserver.h"

namespace {

class ExeModule : public CAtlExeModuleT<ExeModule> {};
ExeModule _AtlModule;

class Service : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<Service, &CLSID_TestService>,
                public ICounter {
public:
    // The names and description that registration writes for this class.
    DECLARE_REGISTRY_TABLE(.progId = u"Tessaly.TestService.1",
                           .versionIndependentProgId = u"Tessaly.TestService", .description = u"Test service")
    BEGIN_COM_MAP(Service)
    COM_INTERFACE_ENTRY(ICounter)
    END_COM_MAP()

    HRESULT Value(LONG* value) override {
        *value = 1;
        return S_OK;
    }
};

// Enters Service in the module's object map, where Run finds the classes to register or serve.
// Nothing else in main refers to the class.
OBJECT_ENTRY_AUTO(CLSID_TestService, Service)

} // namespace

int main(int argc, char** argv) {
    // Run acts on the command-line switches, and its result becomes the exit code.
    return _AtlModule.Run(argc, argv);
}
