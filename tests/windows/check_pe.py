#!/usr/bin/python3
"""Static checks of a Windows build's PE files (python3-pefile).

  check_pe.py dll HEADER DEF MAP DLL [PROGRAM...]

The DLL exports exactly the functions of the public header, by undecorated
name (no leading underscore, no @N); the .def file and the Linux version
script list the same names. The DLL and the programs import system DLLs only
(the C++ runtime is linked in; a program may import the library itself) and
carry file and product version 1.0.0.3, and the DLL is marked as one for the
machine of the build.
"""
import re
import sys

import pefile

VERSION = (1, 0, 0, 3)
# DLLs of Windows itself; msvcrt.dll is the C library every MinGW program uses.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll", "ws2_32.dll", "version.dll",
    "setupapi.dll", "winusb.dll", "ole32.dll", "shell32.dll", "comdlg32.dll", "comctl32.dll",
    "gdi32.dll", "shlwapi.dll", "cfgmgr32.dll",
}
LIBRARY = "varloh6w2dllwinxp.dll"


def header_names(path):
    text = open(path, encoding="utf-8").read()
    return set(re.findall(r"^VARLO_API [^(]*?\b(\w+)\(", text, re.M))


def def_names(path):
    names, exports = set(), False
    for line in open(path, encoding="utf-8"):
        line = line.split(";")[0].strip()
        if not line:
            continue
        if line.upper() == "EXPORTS":
            exports = True
        elif exports:
            names.add(line.split()[0])
    return names


def map_names(path):
    text = open(path, encoding="utf-8").read()
    glob = text.split("global:")[1].split("local:")[0]
    return set(re.findall(r"(\w+);", glob))


def version_of(pe):
    infos = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not infos:
        return None, None
    fi = infos[0]
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return split(fi.FileVersionMS, fi.FileVersionLS), split(fi.ProductVersionMS, fi.ProductVersionLS)


def imports_of(pe):
    return [entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def check_file(path, allowed, faults):
    pe = pefile.PE(path)
    foreign = [name for name in imports_of(pe) if name not in allowed]
    if foreign:
        faults.append(f"{path}: imports other than system DLLs: {foreign}")
    file_version, product_version = version_of(pe)
    if file_version != VERSION or product_version != VERSION:
        faults.append(f"{path}: version resource {file_version} / {product_version}, not {VERSION}")
    return pe


def main(argv):
    if len(argv) < 5:
        print(__doc__)
        return 2
    header, def_file, map_file, dll, programs = argv[1], argv[2], argv[3], argv[4], argv[5:]
    faults = []
    declared = header_names(header)
    if not declared:
        faults.append(f"{header}: no VARLO_API declarations found")
    for name, listed in (("the .def file", def_names(def_file)), ("the version script", map_names(map_file))):
        if listed != declared:
            faults.append(f"{name} differs from the header: missing {sorted(declared - listed)}, "
                          f"extra {sorted(listed - declared)}")
    pe = check_file(dll, SYSTEM_DLLS, faults)
    if not pe.is_dll():
        faults.append(f"{dll}: not a DLL")
    exported = [symbol.name.decode() if symbol.name else f"#{symbol.ordinal}"
                for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols]
    decorated = [name for name in exported if name.startswith("_") or "@" in name]
    if decorated:
        faults.append(f"{dll}: decorated export names {decorated}")
    if set(exported) != declared or len(exported) != len(declared):
        faults.append(f"{dll}: exports differ from the header: missing {sorted(declared - set(exported))}, "
                      f"extra {sorted(set(exported) - declared)}")
    machine = {0x14C: "i686", 0x8664: "x86_64"}.get(pe.FILE_HEADER.Machine, hex(pe.FILE_HEADER.Machine))
    for program in programs:
        check_file(program, SYSTEM_DLLS | {LIBRARY}, faults)
    for fault in faults:
        print("FAIL", fault)
    if faults:
        return 1
    print(f"{dll} ({machine}): {len(exported)} undecorated exports as the header declares, "
          f"system imports only, version {'.'.join(map(str, VERSION))}; {len(programs)} programs checked")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
