"""idlc: compiles an interface definition file into a C++ header, dispatch metadata, an intermediate form, proxies
and stubs.

Usage: main.py FILE.idl --out-dir DIR [-I DIR]... [--header] [--dispatch] [--ir] [--proxy]
Errors are printed as FILE:LINE: reason and end the run with status 1.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from idl import compiler  # noqa: E402
from idl.errors import IdlError  # noqa: E402


def main(argv):
    ap = argparse.ArgumentParser(prog="idlc")
    ap.add_argument("idl")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("-I", dest="include", action="append", default=[])
    ap.add_argument("--header", action="store_true", help="write NAME.h")
    ap.add_argument("--dispatch", action="store_true", help="write NAME_dispatch.h")
    ap.add_argument("--ir", action="store_true", help="write NAME.json, the intermediate form")
    ap.add_argument("--proxy", action="store_true", help="write NAME_proxy.h and NAME_proxy.cpp")
    args = ap.parse_args(argv)
    try:
        compiler.compile_file(args.idl, args.include, args.out_dir, header=args.header, dispatch=args.dispatch,
                              ir=args.ir, proxy=args.proxy)
    except IdlError as e:
        print(f"{e.file}:{e.line}: error: {e.reason}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
