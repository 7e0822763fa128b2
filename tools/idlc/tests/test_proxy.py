"""Proxies and stubs: what each interface gets, and the shapes that cannot cross processes."""

import os
import unittest

from idl import compiler
from idl.errors import IdlError

from .support import Workspace

IFACE = "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"

# (what, text after the import line, line of the error counted in that text, reason contained in the message)
CASES = [
    ("in-out array the callee allocates", IFACE + "interface IA : IUnknown {\n"
     "  HRESULT F([in, out] long* n, [in, out, size_is(, *n)] long** p);\n};", 3,
     "a parameter of type LONG** does not cross processes"),
    ("array of wide strings", IFACE + "interface IA : IUnknown {\n"
     "  HRESULT F([in] long n, [in, string, size_is(n)] LPOLESTR* p);\n};", 3, "arrays of LPOLESTR do not cross"),
    ("untyped pointer", IFACE + "interface IA : IUnknown {\n  HRESULT F([in] void* p);\n};", 3,
     "a parameter of type void* does not cross processes"),
    ("iid_is without void**", IFACE + "interface IA : IUnknown {\n"
     "  HRESULT F([in] REFIID riid, [out, iid_is(riid)] IUnknown** p);\n};", 3, "iid_is needs a void** parameter"),
    ("field sized by a pointer", "typedef struct S {\n  long* n;\n  [size_is(*n)] long* items;\n} S;", 3,
     "a field's size must be another field"),
]


class Proxies(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.out = os.path.join(self.ws.dir.name, "out")

    def tearDown(self):
        self.ws.dir.cleanup()

    def compile(self, text):
        path = self.ws.write("t.idl", 'import "base.idl";\n' + text)
        compiler.compile_file(path, [], self.out, header=False, proxy=True)
        with open(os.path.join(self.out, "t_proxy.cpp"), encoding="utf-8") as f:
            return f.read()

    def test_each_shape_that_cannot_cross_names_its_line_and_reason(self):
        for what, text, line, reason in CASES:
            with self.subTest(what):
                with self.assertRaises(IdlError) as caught:
                    self.compile(text)
                self.assertEqual(caught.exception.line, line + 1)
                self.assertIn(reason, caught.exception.reason)

    def test_interfaces_get_a_proxy_a_stub_and_a_registration(self):
        source = self.compile(
            "typedef struct R {\n  BSTR name;\n  unsigned int n;\n  [size_is(n)] long* values;\n} R;\n" + IFACE +
            "interface IA : IUnknown {\n  HRESULT F([in] long n, [in, size_is(n)] R* items);\n"
            "  HRESULT G([out] long* n, [out, size_is(, *n)] R** items);\n};\n"
            "[object, local, uuid(11111111-2222-3333-4444-555555555556)]\n"
            "interface ILocal : IUnknown {\n  HRESULT H([in] void* p);\n};\n")
        self.assertIn("class IAProxy final : public IA, public InterfaceProxy", source)
        self.assertIn("HRESULT IAStub(", source)
        self.assertIn("{__uuidof(IA), &makeProxy<IAProxy>, &IAStub}", source)
        self.assertIn("Wire<R>::put", source)
        self.assertNotIn("ILocal", source)

    def test_dual_interfaces_take_their_dispatch_slots_from_the_library(self):
        source = self.compile("[object, dual, uuid(11111111-2222-3333-4444-555555555555)]\n"
                              "interface ID : IDispatch {\n  [id(1)] HRESULT F();\n};\n")
        self.assertIn("dispatchInvoke(channel_, __uuidof(ID)", source)
        self.assertIn("marshalerOf(__uuidof(IDispatch))", source)

    def test_only_unique_pointers_may_be_null_on_either_side(self):
        source = self.compile(IFACE + "interface IA : IUnknown {\n"
                              "  HRESULT F([out] long* required, [out, unique] long* optional,\n"
                              "            [in, string] const char* text, [in, string, unique] const char* maybe);\n};\n")
        proxy, stub = source[:source.index("HRESULT IAStub(")], source[source.index("HRESULT IAStub("):]
        for name in ("required", "text"):
            self.assertIn(f"if (!{name})\n            return RPC_E_INVALID_DATA;", stub)
            self.assertIn(f"if (!{name})\n            return E_POINTER;", proxy)
        for name in ("optional", "maybe"):
            self.assertNotIn(f"if (!{name})", stub)
            self.assertNotIn(f"if (!{name})\n            return E_POINTER;", proxy)

    def test_a_stub_refuses_a_count_for_an_out_array_that_no_reply_could_carry(self):
        source = self.compile(IFACE + "interface IA : IUnknown {\n"
                              "  HRESULT F([in] ULONG n, [out, size_is(n)] VARIANT* items);\n};\n")
        stub = source[source.index("HRESULT IAStub("):]
        self.assertIn("if (items_n > (std::size_t{1} << 27) / sizeof(VARIANT))\n            return RPC_E_INVALID_DATA;",
                      stub)
        self.assertLess(stub.index("items_n > "), stub.index("allocArray(items_n, items)"))

    def test_a_stub_refuses_a_safearray_of_other_elements_than_declared(self):
        source = self.compile(IFACE + "interface IA : IUnknown {\n"
                              "  HRESULT F([in] SAFEARRAY(BSTR) names, [in] SAFEARRAY(long) numbers);\n};\n")
        stub = source[source.index("HRESULT IAStub("):]
        self.assertIn("if (names && (FAILED(SafeArrayGetVartype(names, &wireVt)) || wireVt != VT_BSTR))", stub)
        self.assertIn("if (numbers && (FAILED(SafeArrayGetVartype(numbers, &wireVt)) || wireVt != VT_I4))", stub)


if __name__ == "__main__":
    unittest.main()
