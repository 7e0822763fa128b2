"""MIDL-style interface definitions compiled to C++ headers, dispatch metadata and an intermediate form."""
