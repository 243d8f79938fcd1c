#!/usr/bin/env python3
"""Writes a C++ header with one stub class per named interface of the web view
SDK's header: every method of the interface and of its bases (IUnknown aside)
returns E_NOTIMPL, so the stand-in engine overrides only what the host uses.
Also lists each interface's IIDs, most derived first.

make_stubs.py WebView2.h out.h Interface..."""
import re
import sys


def interfaces(header):
    """name -> (base, [method declaration text])"""
    found = {}
    pattern = re.compile(r"MIDL_INTERFACE\(\"[0-9a-fA-F-]+\"\)\s*\n\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};",
                         re.S)
    for m in pattern.finditer(header):
        name, base, body = m.group(1), m.group(2), m.group(3)
        body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
        methods = [" ".join(d.split()) for d in re.findall(r"virtual\s+(.*?)\s*=\s*0\s*;", body, re.S)]
        found[name] = (base, methods)
    return found


def main():
    source, out, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    table = interfaces(open(source, encoding="utf-8", errors="replace").read())
    lines = ["// Written by make_stubs.py from the SDK's header; do not edit.", "#pragma once", "",
             "#include \"WebView2.h\"", "", "#pragma GCC diagnostic push",
             "#pragma GCC diagnostic ignored \"-Wunused-parameter\"", "", "namespace skelvane::standin {", ""]
    for name in names:
        chain, current = [], name
        while current in table:
            chain.append(current)
            current = table[current][0]
        if not chain or current != "IUnknown":
            sys.exit(f"make_stubs.py: {name} does not lead to IUnknown in {source}")
        lines.append(f"class Stub_{name} : public {name} {{")
        lines.append(" public:")
        for iface in reversed(chain):
            for method in table[iface][1]:
                lines.append(f"  {method} override {{ return E_NOTIMPL; }}")
        lines.append("};")
        iids = ", ".join(f"&IID_{i}" for i in chain)
        lines.append(f"inline const IID* const kIids_{name}[] = {{{iids}}};")
        lines.append("")
    lines += ["}  // namespace skelvane::standin", "", "#pragma GCC diagnostic pop", ""]
    open(out, "w", encoding="utf-8").write("\n".join(lines))


main()
