#!/usr/bin/python3
"""exe_headers.py EXE VERSION LICENSE: what a careful Windows user, an administrator or a
scanner reads off the file before running it. The format that the release checks every exe
it ships for, the hardening marks, the versions that keep it loadable from Windows XP on,
exactly the nine imported functions, the version resource and the application manifest."""

import os
import sys
import xml.parsers.expat

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing of the run is left in the tree
sys.path[:0] = [os.path.join(HERE, "..", "support"), os.path.join(HERE, "..", "..")]
from checks import check, report  # noqa: E402  (shared with the other checks)
from release.exe_format import problems  # noqa: E402  (the release's own check)

IMPORTS = {
    "KERNEL32.DLL": {"ExitProcess", "GetCommandLineA", "GetModuleFileNameA", "GetProcessHeap",
                     "HeapAlloc", "HeapFree"},
    "USER32.DLL": {"FindWindowA", "SendMessageA", "MessageBoxA"},
}
MARKS = {
    "DYNAMIC_BASE": 0x0040,
    "NX_COMPAT": 0x0100,
    "NO_SEH": 0x0400,
    "TERMINAL_SERVER_AWARE": 0x8000,
}
DEBUG_TYPE_EX_DLLCHARACTERISTICS = 20
CET_COMPAT = 0x0001
SCN_SHARED, SCN_EXECUTE, SCN_WRITE = 0x10000000, 0x20000000, 0x80000000
NEWEST_LOADABLE_ON_XP = (5, 1)
RT_VERSION, RT_MANIFEST = 16, 24
# The fixed part of the version resource: a program for 32-bit Windows NT, no flags of a
# debug, patched, private or special build (all six of them looked at).
VOS_NT_WINDOWS32, VFT_APP, VS_FFI_FILEFLAGSMASK = 0x00040004, 1, 0x3F
# The manifest's identity: who the program says it is to the loader.
IDENTITY = {"type": "win32", "name": "playercmd", "processorArchitecture": "x86"}

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
# asm.v2, the form that XP's parser reads most surely, is the one the manifest keeps to.
TRUST_NAMESPACES = {"urn:schemas-microsoft-com:asm.v2"}
# The sections the program is made of; any other (a .buildid, say) grows the file.
SECTIONS = [".text", ".rdata", ".data", ".rsrc", ".reloc"]
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}

def check_marks(pe):
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    for name, bit in MARKS.items():
        check(flags & bit, f"DllCharacteristics 0x{flags:04X} lacks {name}")
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    check(relocations.Size > 0 and not pe.FILE_HEADER.Characteristics & 0x0001,
          "no relocation table, so ASLR cannot move the image")

    cet = [entry for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
           if entry.struct.Type == DEBUG_TYPE_EX_DLLCHARACTERISTICS]
    check(len(cet) == 1, "no debug directory entry of type 20 (extended DLL characteristics)")
    if cet:
        data = pe.get_data(cet[0].struct.AddressOfRawData, cet[0].struct.SizeOfData)
        check(len(data) >= 4 and int.from_bytes(data[:4], "little") & CET_COMPAT, "not CET_COMPAT")

    names = [section.Name.rstrip(b"\0").decode() for section in pe.sections]
    check(names == SECTIONS, f"sections {names}, not {SECTIONS}")
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode()
        flags = section.Characteristics
        check(not (flags & SCN_WRITE and flags & SCN_EXECUTE), f"section {name} is writable and executable")
        check(not (flags & SCN_WRITE and flags & SCN_SHARED), f"section {name} is shared and writable")


def check_versions(pe):
    header = pe.OPTIONAL_HEADER
    for what, version in (
        ("subsystem", (header.MajorSubsystemVersion, header.MinorSubsystemVersion)),
        ("OS", (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion)),
    ):
        check(version <= NEWEST_LOADABLE_ON_XP, f"{what} version {version[0]}.{version[1]:02d} is over 5.01")


def check_imports(pe):
    found = {entry.dll.decode().upper(): {i.name.decode() for i in entry.imports if i.name}
             for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    check(found == IMPORTS, f"imports {found}, not exactly {IMPORTS}")


def resource(pe, kind, ident):
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for named in entry.directory.entries:
            if named.id == ident:
                data = named.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def check_version_resource(pe, version, copyright_line):
    check(resource(pe, RT_VERSION, 1) is not None, "no version resource")
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return
    major, minor, patch = (int(part) for part in version.split("."))
    fixed = pe.VS_FIXEDFILEINFO[0]
    packed = ((major << 16) | minor, patch << 16)
    check((fixed.FileVersionMS, fixed.FileVersionLS) == packed, "FILEVERSION is not " + version)
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == packed, "PRODUCTVERSION is not " + version)
    check(fixed.FileOS == VOS_NT_WINDOWS32, f"FILEOS 0x{fixed.FileOS:X}, not VOS_NT_WINDOWS32")
    check(fixed.FileType == VFT_APP and fixed.FileSubtype == 0, f"FILETYPE {fixed.FileType}, not an application")
    check(fixed.FileFlags == 0 and fixed.FileFlagsMask == VS_FFI_FILEFLAGSMASK,
          f"FILEFLAGS 0x{fixed.FileFlags:X} of mask 0x{fixed.FileFlagsMask:X}, not 0 of 0x3F")

    # Windows shows the string table that the Translation names: there must be one, and the two
    # must name the same language and code page.
    tables = [table for info in pe.FileInfo[0] for table in getattr(info, "StringTable", [])]
    translations = [var.entry.get(b"Translation") for info in pe.FileInfo[0] for var in getattr(info, "Var", [])]
    check(len(tables) == 1, f"{len(tables)} string tables, not one")
    check(len(translations) == 1, f"Translation entries {translations}, not one")
    if len(tables) == 1 and len(translations) == 1:
        language, code_page = (int(part, 16) for part in translations[0].split())
        check(tables[0].LangID.decode().upper() == f"{language:04X}{code_page:04X}",
              f"Translation {translations[0]} names another table than {tables[0].LangID.decode()}")
    strings = {}
    for table in tables:
        strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    want = {
        "FileVersion": version,
        "InternalName": "playercmd",
        "ProductName": "playercmd",
        "ProductVersion": version,
        "OriginalFilename": "playercmd.exe",
        "LegalCopyright": copyright_line + ", MIT License",
    }
    for key, value in want.items():
        check(strings.get(key) == value, f"version resource {key} is {strings.get(key)!r}, not {value!r}")
    check(strings.get("FileDescription"), "version resource has no FileDescription")


def check_manifest(pe, version):
    text = resource(pe, RT_MANIFEST, 1)
    check(text is not None, "no application manifest (resource type 24, id 1)")
    if text is None:
        return

    # Namespace declarations as written, element by element.
    duplicates = []
    plain = xml.parsers.expat.ParserCreate()

    def declarations(name, attributes):
        declared = [value for key, value in attributes.items() if key == "xmlns" or key.startswith("xmlns:")]
        if len(declared) != len(set(declared)):
            duplicates.append(name)

    plain.StartElementHandler = declarations
    plain.Parse(text, True)
    check(not duplicates, f"elements declaring one namespace twice: {duplicates}")

    # Elements by their resolved namespace.
    elements = []
    resolved = xml.parsers.expat.ParserCreate(namespace_separator=" ")
    resolved.StartElementHandler = lambda name, attributes: elements.append((name, attributes))
    resolved.Parse(text, True)

    def find(local):
        return [(name.rsplit(" ", 1)[0] if " " in name else "", attrs) for name, attrs in elements
                if name.rsplit(" ", 1)[-1] == local]

    root = elements[0]
    check(root[0] == ASM_V1 + " assembly" and root[1].get("manifestVersion") == "1.0",
          "the root is not an asm.v1 assembly of manifestVersion 1.0")
    identity = find("assemblyIdentity")
    check(len(identity) == 1 and identity[0][1] == dict(IDENTITY, version=version + ".0"),
          f"assemblyIdentity is {[attributes for _, attributes in identity]}, not {IDENTITY} of version {version}.0")
    trust = find("trustInfo")
    check(len(trust) == 1 and trust[0][0] in TRUST_NAMESPACES,
          f"trustInfo is in {[t[0] for t in trust]}, not asm.v2")
    level = find("requestedExecutionLevel")
    check(len(level) == 1 and level[0][0] in TRUST_NAMESPACES
          and level[0][1] == {"level": "asInvoker", "uiAccess": "false"},
          f"requestedExecutionLevel is {level}, not asInvoker without uiAccess")
    supported = [attrs.get("Id") for namespace, attrs in find("supportedOS") if namespace == COMPATIBILITY]
    check(sorted(supported) == sorted(SUPPORTED_OS), f"supportedOS {supported}, not Vista to 10/11")
    check(not find("dependency") and b"Common-Controls" not in text,
          "depends on another assembly (Common Controls 6 would change the error box)")


def main():
    exe, version, license_path = sys.argv[1:]
    with open(license_path, encoding="utf-8") as license_file:
        copyright_line = next(line.strip() for line in license_file if line.startswith("Copyright "))
    with open(exe, "rb") as file:
        for problem in problems(file.read()):
            check(False, problem)
    pe = pefile.PE(exe)
    check_marks(pe)
    check_versions(pe)
    check_imports(pe)
    check_version_resource(pe, version, copyright_line)
    check_manifest(pe, version)
    return report(f"{exe}: PE32 for i386, Windows GUI, at most 8 KiB; sections {' '.join(SECTIONS)}; ASLR with relocations, DEP, NO_SEH, TS-aware, CET-compatible, no W+X section; "
                  f"subsystem and OS 5.01; nine imports; version {version}; asInvoker manifest")


if __name__ == "__main__":
    sys.exit(main())
