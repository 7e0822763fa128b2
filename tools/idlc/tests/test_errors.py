"""Malformed definitions stop the compilation with the file, the line and the reason."""

import os
import subprocess
import sys
import unittest

from idl.errors import IdlError

from .support import Workspace

IFACE = "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
DUAL = "[object, dual, uuid(11111111-2222-3333-4444-555555555555)]\n"

# (what, text after the import line, line of the error counted in that text, reason contained in the message)
CASES = [
    ("missing semicolon", IFACE + "interface IA : IUnknown {\n  HRESULT F()\n};", 4, "expected ';' after method F"),
    ("unknown type", IFACE + "interface IA : IUnknown {\n  HRESULT F([in] Widget* w);\n};", 3,
     "unknown type 'Widget'"),
    ("unknown base", IFACE + "interface IA : IBase {\n};", 2, "base interface 'IBase' is not defined"),
    ("no base", IFACE + "interface IA {\n};", 2, "must derive from IUnknown"),
    ("object without uuid", "[object]\ninterface IA : IUnknown {\n};", 2, "needs a uuid attribute"),
    ("malformed uuid", "[object, uuid(1234-5678)]\ninterface IA : IUnknown {\n};", 1, "malformed uuid"),
    ("unknown attribute", IFACE + "interface IA : IUnknown {\n  [shiny] HRESULT F();\n};", 3,
     "attribute 'shiny' is not allowed on method F"),
    ("not HRESULT", IFACE + "interface IA : IUnknown {\n  long F();\n};", 3, "IA::F must return HRESULT"),
    ("out by value", IFACE + "interface IA : IUnknown {\n  HRESULT F([out] long x);\n};", 3,
     "[out] parameter x must be a pointer"),
    ("retval not last", IFACE + "interface IA : IUnknown {\n  HRESULT F([out, retval] long* r, [in] long x);\n};",
     3, "must be the last parameter"),
    ("dispid twice", DUAL + "interface IA : IDispatch {\n  [id(1)] HRESULT F();\n  [id(1)] HRESULT G();\n};", 4,
     "dispid 1 of IA::G is already used by F"),
    ("get and put apart", DUAL + "interface IA : IDispatch {\n  [id(1), propget] HRESULT P([out, retval] long* v);\n"
     "  [id(2), propput] HRESULT P([in] long v);\n};", 4, "must share one dispid"),
    ("dual on IUnknown", DUAL + "interface IA : IUnknown {\n};", 2, "must derive from IDispatch"),
    ("bad default", DUAL + "interface IA : IDispatch {\n"
     "  [id(1)] HRESULT F([in, optional, defaultvalue(\"x\")] long n);\n};", 3, "default value \"x\" does not fit"),
    ("optional then required", DUAL + "interface IA : IDispatch {\n"
     "  [id(1)] HRESULT F([in, optional] VARIANT a, [in] long b);\n};", 3, "must be optional too"),
    ("size_is of nothing", IFACE + "interface IA : IUnknown {\n  HRESULT F([in, size_is(n)] long* p);\n};", 3,
     "size_is(n) of p names no parameter or field 'n'"),
    ("duplicate name", "typedef enum E { A = 1 } E;\ntypedef enum F { A = 2 } F;", 2, "'A' is already defined"),
    ("unclosed comment", "/* no end\ninterface IA;", 1, "comment not closed"),
    ("unclosed string", 'cpp_quote("abc\n);', 1, "string not closed"),
    ("stray character", "interface IA; @", 1, "unexpected character '@'"),
    ("keyword as name", IFACE + "interface IA : IUnknown {\n  HRESULT F([in] long new);\n};", 3,
     "'new' is a C++ keyword"),
    ("enum value too wide", "typedef enum E { A = 0x100000000 } E;", 1, "does not fit in 32 bits"),
    ("missing import", 'import "nothere.idl";', 1, "cannot find 'nothere.idl'"),
    ("non-automation type in dual", DUAL + "interface IA : IDispatch {\n  [id(1)] HRESULT F([in] GUID g);\n};", 3,
     "type GUID is not an automation type"),
]


class MalformedIdl(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()

    def tearDown(self):
        self.ws.close()

    def test_each_fault_names_its_line_and_reason(self):
        for what, text, line, reason in CASES:
            with self.subTest(what):
                with self.assertRaises(IdlError) as caught:
                    self.ws.compile(text)
                e = caught.exception
                self.assertIn(reason, e.reason)
                if what != "missing import":
                    self.assertEqual((os.path.basename(e.file), e.line), ("t.idl", line + 1))

    def test_the_command_prints_file_line_reason_and_fails(self):
        path = self.ws.write("bad.idl", 'import "base.idl";\n' + IFACE + "interface IA : IUnknown {\n HRESULT F()\n};")
        main = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "main.py")
        out = os.path.join(self.ws.dir.name, "out")
        r = subprocess.run([sys.executable, main, path, "--out-dir", out, "--header"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.strip(), f"{path}:5: error: expected ';' after method F, found '}}'")
        self.assertFalse(os.path.exists(os.path.join(out, "bad.h")), "nothing is written for a faulty file")


if __name__ == "__main__":
    unittest.main()
