"""The shipped program must stay a 32-bit GUI program of at most 8 KiB that needs nothing but
KERNEL32.dll and USER32.dll: the release checks every exe it ships with this, and so does the
tree's guard."""

import pefile

MACHINE_I386 = 0x014C
PE32 = 0x010B
SUBSYSTEM_WINDOWS_GUI = 2
IMPORTED_DLLS = ["KERNEL32.DLL", "USER32.DLL"]
BUDGET = 8192


def problems(data):
    """Each way in which the exe's bytes are not what is shipped, one sentence each."""
    size = len(data)
    try:
        pe = pefile.PE(data=data)
    except pefile.PEFormatError as error:
        return [f"not a PE file: {error}"]
    found = []
    if pe.FILE_HEADER.Machine != MACHINE_I386 or pe.OPTIONAL_HEADER.Magic != PE32:
        found.append(f"machine 0x{pe.FILE_HEADER.Machine:04X}, format 0x{pe.OPTIONAL_HEADER.Magic:04X}: not PE32 for i386")
    if pe.OPTIONAL_HEADER.Subsystem != SUBSYSTEM_WINDOWS_GUI:
        found.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, not Windows GUI ({SUBSYSTEM_WINDOWS_GUI})")
    imports = sorted(entry.dll.decode().upper() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    if imports != IMPORTED_DLLS:
        found.append(f"imports {' '.join(imports) or 'nothing'}; only {' and '.join(IMPORTED_DLLS)} may be")
    if size > BUDGET:
        found.append(f"{size} bytes, over the budget of {BUDGET}")
    return found
