// The test flow's local server (see test_flow.h).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "XBSDKLib_proxy.h"
#include "com/bstr.h"
#include "com/comcoclass.h"
#include "com/comvariant.h"
#include "com/dispatch_impl.h"
#include "com/guidtext.h"
#include "com/module.h"
#include "com/persist.h"
#include "kortaval/flow_classes.h"
#include "test_flow.h"

namespace {

using tessaly::com::toUtf16;
using tessaly::com::toUtf8;
using tessaly::com::view;

class TestFlowModule : public CAtlExeModuleT<TestFlowModule> {};
TestFlowModule _AtlModule;

// Without TESSALY_ROOT the files are looked for in the current directory.
std::filesystem::path RootFile(const char* name) {
    const char* root = std::getenv("TESSALY_ROOT");
    return std::filesystem::path(root ? root : ".") / name;
}

// The fail file is opened anew on each call, so a test can change what fails while the server
// runs. If the file is absent, no line is read and nothing fails. A line has to match as a whole:
// "Execute b.pdf" does not make Failing("Execute") true.
bool Failing(std::string_view call) {
    std::ifstream in(RootFile(kTestFlowFailFile));
    for (std::string line; std::getline(in, line);)
        if (line == call)
            return true;
    return false;
}

// The type is set in the variant before Load reads the key, which is how a caller of IPropertyBag
// asks for a value of that type.
struct Setting {
    const char16_t* key;
    VARTYPE type;
};
// The settings every flow has, with the types it reads them as.
constexpr Setting kSettings[] = {
    {u"Image/Metadata/EmbedMetadata", VT_BOOL}, {u"Image/Quality", VT_I4}, {u"Name", VT_BSTR}};
// IPropertyBag offers no way to list its keys, so Save leaves this list behind for Load to find
// the settings that are not in kSettings.
constexpr char16_t kExtraKeys[] = u"ExtraKeys";

// Decides in Save which keys go on the ExtraKeys list. A key of kSettings put on that list would
// be read a second time by Load, as text, and would lose its type.
bool IsKnown(const std::u16string& key) {
    for (const Setting& setting : kSettings)
        if (key == setting.key)
            return true;
    return false;
}

// One body serves both test classes; only the registration and GetClassID depend on clsid. InitNew
// or Load fills the reserved texts and settings_, the property calls change them, and Save writes
// them out. The reserved texts are held in members of their own, because Save gives each a fixed
// name while settings_ is written key by key.
template <const CLSID* clsid>
class TestFlow : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<TestFlow<clsid>, clsid>,
                 public IDispatchImpl<IVarnoXBFlow>,
                 public IPersistPropertyBag {
public:
    BEGIN_COM_MAP(TestFlow)
    COM_INTERFACE_ENTRY(IVarnoXBFlow)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IPersistPropertyBag)
    COM_INTERFACE_ENTRY(IPersist)
    END_COM_MAP()

    static const tessaly::com::ClassRegistration* GetRegistration() {
        // The records and the category array are static because the caller receives a pointer to
        // them that has to stay valid after the return.
        static constexpr CATID categories[] = {CATID_VarnoXBFlow};
        static const tessaly::com::ClassRegistration flow{.progId = u"Kortaval.TestFlow.1",
                                                          .versionIndependentProgId = kTestFlowProgId,
                                                          .description = u"Test flow",
                                                          .implementedCategories = categories};
        static const tessaly::com::ClassRegistration other{
            .progId = kTestNotAFlowProgId, .description = u"Test class outside the flow category"};
        // Only the first record names implementedCategories, so the second class has a
        // registration but no entry in the flow category.
        return *clsid == CLSID_TestFlow ? &flow : &other;
    }

    // In process 4711 the first object of a class is "4711:1" and the second "4711:2", so a test
    // can tell a kept flow object from one made again.
    TestFlow() : instance_(std::to_string(getpid()) + ":" + std::to_string(++made)) {}

    // IVarnoXBFlow
    HRESULT get_ID(VARIANT* id) override {
        if (!id)
            return E_POINTER;
        if (Failing("ID"))
            return E_FAIL;
        return CComVariant(CComBSTR(id_)).Detach(id);
    }
    HRESULT get_Property(BSTR name, VARIANT* value) override {
        if (!value)
            return E_POINTER;
        const std::u16string key(view(name));
        // The reserved names are answered before the map is searched, so a setting called
        // "Instance" could be stored but not read back here.
        if (key == u"Instance")
            return CComVariant(CComBSTR(instance_)).Detach(value);
        if (key == u"_FlowDescription")
            return CComVariant(CComBSTR(description_)).Detach(value);
        const auto found = settings_.find(key);
        // VariantCopy gives the caller a value of its own, and the setting stays owned by the map.
        return found == settings_.end() ? E_INVALIDARG : VariantCopy(value, &found->second);
    }
    HRESULT put_Property(BSTR name, VARIANT value) override {
        const std::u16string key(view(name));
        if (key == u"_FlowDescription" || key == u"_FlowTimeLastUsed") {
            // The type is checked before bstrVal is touched, as another type would leave something
            // else in that union member.
            if (value.vt != VT_BSTR)
                return E_INVALIDARG;
            (key == u"_FlowDescription" ? description_ : lastUsed_) = view(value.bstrVal);
        } else if (value.vt == VT_EMPTY) {
            // Removing a key that is not there changes nothing and still gives S_OK.
            settings_.erase(key);
        } else {
            settings_[key] = value;
        }
        return S_OK;
    }
    HRESULT Execute(BSTR scanned, BSTR job, LONG window, LONG cookie, VARIANT_BOOL keep,
                    IUnknown* callback) override {
        // Stored before the failure checks, so that a failed Execute also changes what
        // GetOutputFilePath answers.
        output_ = view(scanned);
        const std::string file = toUtf8(view(scanned));
        // The second check uses the file name without its directory: "/scan/b.pdf" fails on the
        // line "Execute b.pdf".
        if (Failing("Execute") || Failing("Execute " + std::filesystem::path(file).filename().string()))
            return E_FAIL;
        Log({"Execute", file, toUtf8(view(job)), std::to_string(window), std::to_string(cookie),
             keep == VARIANT_TRUE ? "keep" : "move", callback ? "callback" : "nocallback"});
        return S_OK;
    }
    HRESULT DisplayWindow(LONG window, BSTR category, VARIANT_BOOL modal) override {
        Log({"DisplayWindow", std::to_string(window), toUtf8(view(category)),
             modal == VARIANT_TRUE ? "modal" : "modeless"});
        return S_OK;
    }
    HRESULT GetHTMLDisplay(LONG window, BSTR category, BSTR* html) override {
        if (!html)
            return E_POINTER;
        *html = CComBSTR("<p>" + std::to_string(window) + " " + toUtf8(view(category)) + "</p>").Detach();
        return S_OK;
    }
    HRESULT GetProperties(BSTR query, VARIANT* names, VARIANT* values) override {
        if (!names || !values)
            return E_POINTER;
        // The query comes back as the names and the number of settings as the values, so a caller
        // can see that both arguments travelled in and out.
        CComVariant(CComBSTR(view(query))).Detach(names);
        return CComVariant(static_cast<int>(settings_.size())).Detach(values);
    }
    HRESULT SetProperties(VARIANT names, VARIANT values) override {
        if (names.vt != VT_BSTR)
            return E_INVALIDARG;
        Log({"SetProperties", toUtf8(view(names.bstrVal))});
        // The names argument is taken as one key, and the value is stored under it whatever its
        // type. The line logged above holds the name only.
        settings_[std::u16string(view(names.bstrVal))] = values;
        return S_OK;
    }
    HRESULT GetCaps(qvrFlowCaps* caps) override {
        if (!caps)
            return E_POINTER;
        *caps = static_cast<qvrFlowCaps>(3);
        return S_OK;
    }
    HRESULT get_Parent(IDispatch** parent) override {
        if (!parent)
            return E_POINTER;
        *parent = nullptr;
        // The flow object has no parent to give; S_FALSE is a success code, so the null pointer is
        // the sign of it.
        return S_FALSE;
    }
    HRESULT GetOutputFilePath(BSTR* path) override {
        if (!path)
            return E_POINTER;
        *path = CComBSTR(output_).Detach();
        return S_OK;
    }

    // IPersistPropertyBag
    HRESULT GetClassID(CLSID* id) override {
        if (!id)
            return E_POINTER;
        *id = *clsid;
        return S_OK;
    }
    HRESULT InitNew() override {
        if (Failing("InitNew"))
            return E_FAIL;
        GUID guid{};
        CoCreateGuid(&guid);
        id_ = tessaly::com::formatGuid16(guid);
        description_ = u"Test flow";
        lastUsed_ = u"01/02/2024 10:00:00";
        // The indexes rely on the order of kSettings: each value must have the type listed there,
        // here VT_BOOL, then VT_I4 for 80 and VT_BSTR for the name.
        settings_[kSettings[0].key] = CComVariant(true);
        settings_[kSettings[1].key] = CComVariant(80);
        settings_[kSettings[2].key] = CComVariant(u"test flow");
        return S_OK;
    }
    HRESULT Load(IPropertyBag* bag, IErrorLog*) override {
        if (!bag)
            return E_POINTER;
        if (Failing("Load"))
            return E_FAIL;
        // These three are required: the first one that cannot be read ends Load with the bag's
        // error, before the old settings are cleared.
        const std::pair<const char16_t*, std::u16string*> reserved[] = {
            {u"_FlowId", &id_}, {u"_FlowDescription", &description_}, {u"_FlowTimeLastUsed", &lastUsed_}};
        for (const auto& [key, text] : reserved) {
            CComVariant value(u"");
            if (const HRESULT hr = bag->Read(key, &value, nullptr); FAILED(hr))
                return hr;
            *text = view(value.bstrVal);
        }
        CComVariant sheet(u"");
        // The result is not used, so a bag without a style sheet still loads.
        bag->Read(u"_FlowStyleSheet", &sheet, nullptr);
        settings_.clear();
        for (const Setting& setting : kSettings) {
            CComVariant value;
            // Setting vt alone states the wanted type, with the value still zero. A key the bag
            // cannot give is left out of settings_ rather than failing the load.
            value.vt = setting.type;
            if (SUCCEEDED(bag->Read(setting.key, &value, nullptr)))
                settings_[setting.key] = value;
        }
        CComVariant extras(u"");
        if (SUCCEEDED(bag->Read(kExtraKeys, &extras, nullptr))) {
            std::u16string list(view(extras.bstrVal));
            for (std::size_t start = 0; start < list.size();) {
                // After the last separator find gives npos, which min turns into the end of the
                // list. For "A;B" the keys are cut at 0 to 1 and 2 to 3, and start becomes 4,
                // which ends the loop.
                const std::size_t end = std::min(list.find(u';', start), list.size());
                const std::u16string key = list.substr(start, end - start);
                // Extra settings are asked for as strings, since the list records their names and
                // not their types.
                CComVariant value(u"");
                if (SUCCEEDED(bag->Read(key.c_str(), &value, nullptr)))
                    settings_[key] = value;
                start = end + 1;
            }
        }
        return S_OK;
    }
    HRESULT Save(IPropertyBag* bag, BOOL, BOOL) override {
        if (!bag)
            return E_POINTER;
        if (Failing("Save"))
            return E_FAIL;
        std::u16string extras;
        for (auto& [key, value] : settings_) {
            if (const HRESULT hr = bag->Write(key.c_str(), &value); FAILED(hr))
                return hr;
            // The map is sorted, so extra settings "Beta" and "Alpha" give "Alpha;Beta". No
            // separator is written before the first.
            if (!IsKnown(key))
                extras += (extras.empty() ? u"" : u";") + key;
        }
        // Matched by index with names below, so the two arrays have to keep the same order.
        CComVariant reserved[] = {CComVariant(CComBSTR(id_)), CComVariant(CComBSTR(description_)),
                                  CComVariant(CComBSTR(lastUsed_)), CComVariant(u"flow.xsl"),
                                  CComVariant(CComBSTR(extras))};
        const char16_t* names[] = {u"_FlowId", u"_FlowDescription", u"_FlowTimeLastUsed", u"_FlowStyleSheet",
                                   kExtraKeys};
        // The ExtraKeys entry is recognised by its address, which works because names holds the
        // kExtraKeys array itself. It is skipped when there are no extra settings.
        for (std::size_t i = 0; i < std::size(names); ++i)
            if (names[i] != kExtraKeys || !extras.empty())
                if (const HRESULT hr = bag->Write(names[i], &reserved[i]); FAILED(hr))
                    return hr;
        return S_OK;
    }

private:
    // The instance goes in after the first field: {"SetProperties", "Extra"} from instance
    // "4711:1" becomes SetProperties, 4711:1 and Extra with tabs between. The file is opened for
    // appending and closed again on each call, so a line is written out by the time the flow call
    // returns.
    void Log(std::initializer_list<std::string> fields) {
        std::ofstream out(RootFile(kTestFlowCallsFile), std::ios::app);
        std::string line;
        for (const std::string& field : fields)
            line += (line.empty() ? field + "\t" + instance_ : "\t" + field);
        out << line << "\n";
    }

    // A static member of a class template exists once for each instantiation, so the two test
    // classes count separately.
    static inline int made = 0;
    std::string instance_;
    std::u16string id_;
    std::u16string description_;
    std::u16string lastUsed_;
    std::u16string output_;
    std::map<std::u16string, CComVariant> settings_;
};

using Flow = TestFlow<&CLSID_TestFlow>;
using NotAFlow = TestFlow<&CLSID_TestNotAFlow>;
OBJECT_ENTRY_AUTO(CLSID_TestFlow, Flow)
OBJECT_ENTRY_AUTO(CLSID_TestNotAFlow, NotAFlow)

} // namespace

int main(int argc, char** argv) {
    // The stub of IVarnoXBFlow: the call keeps the proxy library, which registers itself, in the program.
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    return _AtlModule.Run(argc, argv);
}
