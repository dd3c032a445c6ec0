#!/usr/bin/env python3
"""Reads the resources back from the built Windows executable and checks them against what the
application promises: two identical icon groups "IDI_ICON1" and "IDI_ICON2" of 16, 32 and 48 pixel
32-bit bitmaps and a 256 pixel PNG; manifest 1 (asInvoker, no UI access, Common-Controls 6.0.0.0);
version block 1 (string table 040904E4 naming "Tolvo" at "0.1.0", a company, fixed version 0.1.0.0).

    check-resources.py EXE     prints a one-line summary; exit status 1 and the faults otherwise
"""

import struct
import sys

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def entries(pe, kind):
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for directory in resources.entries if resources else []:
        if directory.id == kind:
            for named in directory.directory.entries:
                name = str(named.name) if named.name is not None else named.id
                for language in named.directory.entries:
                    data = language.data.struct
                    yield name, pe.get_data(data.OffsetToData, data.Size)


def check(path):
    faults = []
    pe = pefile.PE(path)
    icons = dict(entries(pe, RT_ICON))
    groups = dict(entries(pe, RT_GROUP_ICON))

    if sorted(groups) != ["IDI_ICON1", "IDI_ICON2"]:
        faults.append("icon groups %s, expected IDI_ICON1 and IDI_ICON2" % sorted(map(str, groups)))
    described = {}
    pictures = {}
    for name, group in groups.items():
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        images = []
        for i in range(count):
            width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            width, height = width or 256, height or 256
            image = icons.get(icon_id, b"")
            pictures.setdefault(name, []).append((width, height, bits, image))
            if image.startswith(b"\x89PNG\r\n\x1a\n"):
                png_width, png_height = struct.unpack(">II", image[16:24])
                images.append((width, "PNG %dx%d" % (png_width, png_height)))
            elif len(image) >= 40:
                bmp_width, bmp_height, _, bmp_bits = struct.unpack_from("<iiHH", image, 4)
                images.append((width, "%dx%d %d-bit bitmap" % (bmp_width, bmp_height // 2, bmp_bits)))
            else:
                images.append((width, "missing image %d" % icon_id))
        described[name] = sorted(images)
    expected = [(16, "16x16 32-bit bitmap"), (32, "32x32 32-bit bitmap"), (48, "48x48 32-bit bitmap"),
                (256, "PNG 256x256")]
    for name, images in described.items():
        if images != expected:
            faults.append("%s holds %s" % (name, [i[1] for i in images]))
    if len(pictures) == 2 and pictures["IDI_ICON1"] != pictures["IDI_ICON2"]:
        faults.append("the two icon groups differ")

    manifests = dict(entries(pe, RT_MANIFEST))
    manifest = manifests.get(1, b"").decode("utf-8", "replace")
    for needle in ('level="asInvoker"', 'uiAccess="false"', 'name="Microsoft.Windows.Common-Controls"',
                   'version="6.0.0.0"'):
        if needle not in manifest:
            faults.append("manifest 1 lacks %s" % needle)
    if sorted(manifests) != [1]:
        faults.append("manifests %s, expected only 1" % sorted(manifests))

    versions = [name for name, _ in entries(pe, RT_VERSION)]
    strings = {}
    tables = []
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                tables.append(table.LangID.decode())
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    if versions != [1]:
        faults.append("version blocks %s, expected 1" % versions)
    if [t.upper() for t in tables] != ["040904E4"]:
        faults.append("string tables %s, expected 040904E4" % tables)
    for key, value in (("FileDescription", "Tolvo"), ("ProductName", "Tolvo"), ("FileVersion", "0.1.0"),
                       ("ProductVersion", "0.1.0")):
        if strings.get(key) != value:
            faults.append("%s is %r, expected %r" % (key, strings.get(key), value))
    if not strings.get("CompanyName"):
        faults.append("no CompanyName")
    if fixed is None or (fixed.FileVersionMS, fixed.FileVersionLS) != (0x00000001, 0):
        faults.append("fixed file version is not 0.1.0.0")

    if faults:
        return False, "; ".join(faults)
    return True, ("icon groups IDI_ICON1 = IDI_ICON2 of 16/32/48 px 32-bit bitmaps and a 256 px PNG; "
                  "manifest asInvoker, Common-Controls 6.0.0.0; version 0.1.0 (%s, %s)"
                  % (strings["ProductName"], strings["CompanyName"]))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    ok, summary = check(argv[1])
    print(summary)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
