#!/usr/bin/python3
"""Checks the DLLs that ZepLPDServer.exe imports: the static build uses only the system's own
KERNEL32, ADVAPI32, WS2_32, WINSPOOL.DRV and msvcrt (no USER32, no runtime DLL of the compiler).

    tests/wine/imports.py build-windows/ZepLPDServer.exe

Exit status 0 when the imports are those; 1 when not, 2 without pefile (python3-pefile).
"""

import sys

EXPECTED = {"ADVAPI32.DLL", "KERNEL32.DLL", "MSVCRT.DLL", "WINSPOOL.DRV", "WS2_32.DLL"}


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        import pefile
    except ImportError:
        print("python3-pefile is missing", file=sys.stderr)
        return 2
    program = pefile.PE(sys.argv[1], fast_load=True)
    program.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    imports = {entry.dll.decode("ascii").upper()
               for entry in getattr(program, "DIRECTORY_ENTRY_IMPORT", [])}
    print("imports:", ", ".join(sorted(imports)))
    if imports != EXPECTED:
        print("unexpected:", ", ".join(sorted(imports - EXPECTED)) or "none",
              "; missing:", ", ".join(sorted(EXPECTED - imports)) or "none")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
