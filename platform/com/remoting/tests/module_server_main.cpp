// A local server built on the executable module alone: it makes no call of the remoting layer and does not
// link it, yet its class object is offered on the session bus. Its object answers IDispatch calls with the
// server's process id, and the server ends with its last object.
#include <unistd.h>

#include "com/comcoclass.h"
#include "com/dispatch.h"
#include "com/module.h"
#include "moduleserver.h"

namespace {

class ServerModule : public CAtlExeModuleT<ServerModule> {};
ServerModule _AtlModule;

class Answer : public CComObjectRootEx<CComSingleThreadModel>,
               public CComCoClass<Answer, &CLSID_ModuleServer>,
               public IDispatch {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"Tessaly.ModuleServer.1", .description = u"Module server")
    BEGIN_COM_MAP(Answer)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
        if (id != DISPID_MODULE_PROCESS)
            return DISP_E_MEMBERNOTFOUND;
        if (!result)
            return E_POINTER;
        result->vt = VT_I4;
        result->lVal = static_cast<LONG>(getpid());
        return S_OK;
    }
};

OBJECT_ENTRY_AUTO(CLSID_ModuleServer, Answer)

} // namespace

int main(int argc, char** argv) {
    return _AtlModule.Run(argc, argv);
}
