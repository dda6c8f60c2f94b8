#!/usr/bin/env python3
"""Reads back the resources of Windows executables: the icon sizes, the
version information and the application manifest.

  pe_resources.py FILE...                     prints what each file carries, as JSON
  pe_resources.py --check VERSION [--settings] FILE...
      fails unless every file has an icon with 16, 32, 48 and 256 pixels,
      version information of VERSION with a product name, a description and a
      copyright, and a manifest; with --settings the manifest must also ask
      for Windows 10/11, per-monitor DPI awareness v2, long paths, UTF-8 as
      the code page and common controls 6.
"""
import json
import re
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def read_pe(data):
    """The resource tree as {type: {name: bytes}} (first language of each)."""
    if data[:2] != b"MZ":
        raise ValueError("not an MZ executable")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    sections, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (112 if magic == 0x20B else 96)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, dirs + 2 * 8)
    table = []
    for i in range(sections):
        s = opt + opt_size + 40 * i
        vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<IIII", data, s + 8)
        table.append((vaddr, max(vsize, raw_size), raw_ptr))

    def offset(rva):
        for vaddr, size, raw in table:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raw
        raise ValueError(f"RVA {rva:#x} outside every section")

    if not rsrc_rva:
        return {}
    base = offset(rsrc_rva)

    def entries(at):
        named, ids = struct.unpack_from("<12xHH", data, base + at)
        for i in range(named + ids):
            key, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            yield key, target

    tree = {}
    for rtype, t in entries(0):
        if not t & 0x80000000:
            continue
        for name, n in entries(t & 0x7FFFFFFF):
            if not n & 0x80000000:
                continue
            for _, leaf in entries(n & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                at = offset(rva)
                tree.setdefault(rtype, {}).setdefault(name, data[at:at + size])
                break
    return tree


def icon_sizes(group):
    count = struct.unpack_from("<4xH", group)[0]
    sizes = []
    for i in range(count):
        w, h, _, _, _, bits, _, _ = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        sizes.append([w or 256, h or 256, bits])
    return sizes


def version_info(blob):
    """The fixed file version and every string of the StringFileInfo."""
    strings = {}
    fixed = None

    def node(at):
        nonlocal fixed
        length, value_len, vtype = struct.unpack_from("<HHH", blob, at)
        end = at + length
        p = at + 6
        key_end = p
        while blob[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = blob[p:key_end].decode("utf-16-le")
        p = (key_end + 2 + 3) & ~3
        if key == "VS_VERSION_INFO" and value_len >= 52:
            sig, _, ms, ls = struct.unpack_from("<IIII", blob, p)
            if sig == 0xFEEF04BD:
                fixed = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
        if vtype == 1 and key not in ("StringFileInfo", "VarFileInfo") and not re.fullmatch(r"[0-9A-Fa-f]{8}", key):
            strings[key] = blob[p:p + 2 * value_len].decode("utf-16-le").rstrip("\0")
            return end
        p += value_len * (2 if vtype == 1 else 1)
        p = (p + 3) & ~3
        while p < end:
            nxt = node(p)
            if nxt <= p:
                break
            p = (nxt + 3) & ~3
        return end

    node(0)
    return fixed, strings


def describe(path):
    tree = read_pe(open(path, "rb").read())
    out = {"icons": [], "version": None, "strings": {}, "manifest": None}
    for group in tree.get(RT_GROUP_ICON, {}).values():
        out["icons"] = icon_sizes(group)
        break
    for blob in tree.get(RT_VERSION, {}).values():
        out["version"], out["strings"] = version_info(blob)
        break
    for blob in tree.get(RT_MANIFEST, {}).values():
        out["manifest"] = blob.decode("utf-8", "replace")
        break
    return out


MANIFEST_SETTINGS = [
    ("Windows 10/11", r'supportedOS\s+Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"'),
    ("per-monitor DPI awareness v2", r"<dpiAwareness[^>]*>\s*PerMonitorV2\s*<"),
    ("long paths", r"<longPathAware[^>]*>\s*true\s*<"),
    ("UTF-8 code page", r"<activeCodePage[^>]*>\s*UTF-8\s*<"),
    ("common controls 6", r'name="Microsoft\.Windows\.Common-Controls"\s+version="6\.0\.0\.0"'),
]


def problems(info, version, settings):
    found = []
    sizes = {w for w, h, _ in info["icons"] if w == h}
    missing = {16, 32, 48, 256} - sizes
    if missing:
        found.append(f"icon lacks {sorted(missing)} px (has {sorted(sizes)})")
    if info["version"] != version + ".0" * (3 - version.count(".")):
        found.append(f"file version {info['version']}, not {version}")
    s = info["strings"]
    if s.get("ProductVersion") != version:
        found.append(f"product version {s.get('ProductVersion')!r}, not {version}")
    for key in ("ProductName", "FileDescription", "LegalCopyright"):
        if not s.get(key):
            found.append(f"no {key}")
    if not info["manifest"]:
        found.append("no manifest")
    elif settings:
        for what, pattern in MANIFEST_SETTINGS:
            if not re.search(pattern, info["manifest"]):
                found.append(f"manifest lacks {what}")
    return found


def main(argv):
    if argv[:1] == ["--check"] and len(argv) >= 3:
        version, rest = argv[1], argv[2:]
        settings = rest[:1] == ["--settings"]
        files = rest[1:] if settings else rest
        bad = 0
        for path in files:
            info = describe(path)
            found = problems(info, version, settings)
            name = path.rsplit("/", 1)[-1]
            if found:
                bad = 1
                print(f"{name}: " + "; ".join(found), file=sys.stderr)
            else:
                px = "/".join(str(w) for w, _, _ in sorted(info["icons"]))
                print(f"{name}: icon {px} px, {info['strings']['ProductName']} {info['version']}, manifest",
                      file=sys.stderr)
        return bad
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    print(json.dumps({p: describe(p) for p in argv}, ensure_ascii=False, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
