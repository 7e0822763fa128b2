"""The intermediate form: slots, dispids, defaults and the links proxies need."""

import json
import os
import unittest

from .support import Workspace

SOURCE = """
typedef enum Mode { mode_A = 1, mode_B = 0x82150201 } Mode;
struct tagITEM;
typedef struct tagLIST {
    unsigned int nSize;
    [size_is(nSize)] struct tagITEM* rgItems;
} tagLIST;
typedef struct tagITEM { BSTR name; long value; } tagITEM;

[object, uuid(0A0A0A0A-0000-0000-0000-000000000001)]
interface IStore : IUnknown {
    HRESULT Put([in] unsigned int count, [in, size_is(count)] tagLIST* lists);
    HRESULT Get([in, out] unsigned int* count, [out, size_is(, *count)] tagLIST** lists);
    HRESULT Find([in] REFIID riid, [out, iid_is(riid)] void** object, [out, string] char** name);
};

[object, dual, oleautomation, uuid(0A0A0A0A-0000-0000-0000-000000000002)]
interface IProps : IDispatch {
    [propput] HRESULT Alias([in] BSTR value);
    [propget] HRESULT Alias([out, retval] BSTR* value);
    [id(-4), propget] HRESULT _NewEnum([out, retval] IUnknown** e);
    [id(9)] HRESULT Run([in, optional, defaultvalue(mode_B)] Mode m, [in, optional, defaultvalue(VARIANT_TRUE)]
                        VARIANT_BOOL b, [in, optional] VARIANT v);
};
"""


class IntermediateForm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ws = Workspace()
        cls.out = cls.ws.compile(SOURCE, "store.idl")
        with open(os.path.join(cls.out, "store.json"), encoding="utf-8") as f:
            cls.ir = json.load(f)
        cls.items = {i["name"]: i for i in cls.ir["items"]}

    @classmethod
    def tearDownClass(cls):
        cls.ws.close()

    def method(self, iface, name, kind="method"):
        return next(m for m in self.items[iface]["methods"] if m["name"] == name and m["kind"] == kind)

    def test_slots_follow_declaration_after_the_base(self):
        self.assertEqual([m["slot"] for m in self.items["IStore"]["methods"]], [3, 4, 5])
        self.assertEqual([(m["slot"], m["kind"]) for m in self.items["IProps"]["methods"]],
                         [(7, "propput"), (8, "propget"), (9, "propget"), (10, "method")])

    def test_dispids_are_assigned_like_a_type_library_and_shared_by_get_and_put(self):
        props = self.items["IProps"]["methods"]
        self.assertEqual(props[0]["dispid"], props[1]["dispid"])
        self.assertEqual(props[0]["dispid"], 0x60020000)
        self.assertEqual(props[2]["dispid"], -4)
        self.assertIn("restricted", props[2]["flags"], "_NewEnum is always restricted")
        self.assertEqual(self.method("IStore", "Put")["dispid"], 0x60010000)

    def test_counted_arrays_and_ownership(self):
        put = self.method("IStore", "Put")["params"][1]
        self.assertEqual((put["size_is"], put["ownership"]), (["count"], "caller"))
        get = self.method("IStore", "Get")["params"]
        self.assertEqual(get[0]["direction"], "inout")
        self.assertEqual((get[1]["size_is"], get[1]["ownership"]), (["", "*count"], "callee-allocates"))
        field = self.items["tagLIST"]["fields"][1]
        self.assertEqual(field["size_is"], ["nSize"])
        self.assertEqual(field["type"]["kind"], "pointer")
        self.assertEqual(field["type"]["target"], {"class": "Type", "kind": "named", "name": "tagITEM", "target": None,
                                                   "const": False})
        find = self.method("IStore", "Find")["params"]
        self.assertEqual(find[1]["iid_is"], "riid")
        self.assertTrue(find[2]["string"])

    def test_defaults_and_enum_values(self):
        run = self.method("IProps", "Run")["params"]
        self.assertEqual([(p["optional"], p["default"] and p["default"]["value"]) for p in run],
                         [(True, -2112552447), (True, True), (True, None)])
        self.assertEqual(self.items["Mode"]["members"][1]["value"], -2112552447)

    def test_header_declares_slots_in_order(self):
        with open(os.path.join(self.out, "store.h"), encoding="utf-8") as f:
            header = f.read()
        self.assertIn("struct IProps : IDispatch {\n    virtual HRESULT put_Alias(BSTR value) = 0;\n"
                      "    virtual HRESULT get_Alias(BSTR* value) = 0;\n", header)
        self.assertIn("mode_B = static_cast<LONG>(0x82150201u),", header)
        self.assertIn("TESSALY_DECLARE_IID(IStore, 0x0A0A0A0A, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, "
                      "0x00, 0x01);", header)
        self.assertLess(header.index("struct tagITEM;"), header.index("struct tagLIST {"))


class LibraryOfImportedInterfaces(unittest.TestCase):
    def test_a_library_without_interfaces_of_its_own_gives_an_empty_list(self):
        ws = Workspace()
        try:
            ws.write("shared.idl", 'import "base.idl";\n'
                                   "[object, dual, uuid(0B0B0B0B-0000-0000-0000-000000000001)]\n"
                                   "interface IShared : IDispatch { [id(1)] HRESULT Go(); };\n")
            out = ws.compile('import "shared.idl";\n'
                             "[uuid(0B0B0B0B-0000-0000-0000-000000000002), version(1.0)]\n"
                             "library OnlyClass {\n"
                             "    [uuid(0B0B0B0B-0000-0000-0000-000000000003)]\n"
                             "    coclass Thing { [default] interface IShared; };\n"
                             "};\n", "only.idl")
            with open(os.path.join(out, "only_dispatch.h"), encoding="utf-8") as f:
                dispatch = f.read()
        finally:
            ws.close()
        self.assertNotIn("OnlyClass_interfaces", dispatch)
        self.assertIn('{"Thing", &CLSID_Thing, CoclassNone, "IShared", ""},', dispatch)
        self.assertIn('OnlyClass_library{"OnlyClass", &LIBID_OnlyClass, 1, 0, "", {}, OnlyClass_coclasses};',
                      dispatch)


if __name__ == "__main__":
    unittest.main()
