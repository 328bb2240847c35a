#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Generate config/tarviolib.csv, the GPU support database, from pci.ids.

Usage: tools/gen-tarviolib.py [--pci-ids FILE] [--output FILE]

Reads Debian's PCI ID database (package pci.ids, /usr/share/misc/pci.ids),
picks the display devices of the vendors the decoder library knows, and
writes one record per device plus one wildcard record (device ffff) per
vendor. pci.ids carries no device classes, so display devices are picked
by name, and the kernel driver and the video interfaces each device's Linux
driver stack offers are derived from its chip family.

Record columns: pci_vid_pid,chip_name,device_name,vendor_name,class_id,
sub_vid_pid,driver_name,codec_support. The readers split at every comma and
read lines in pieces of 1023 characters, so the output is checked against
those limits before it is written.
"""

import argparse
import os
import re
import sys

DEFAULT_PCI_IDS = "/usr/share/misc/pci.ids"
DEFAULT_OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              os.pardir, "config", "tarviolib.csv")

COLUMNS = ("pci_vid_pid", "chip_name", "device_name", "vendor_name",
           "class_id", "sub_vid_pid", "driver_name", "codec_support")

VGA = "0x0300"
THREE_D = "0x0302"
OTHER_DISPLAY = "0x0380"
ANY_SUBSYSTEM = "ffff:ffff"
MAX_LINE = 1023  # with its line feed

# Functions of a GPU board that are not the GPU itself.
NOT_A_GPU = re.compile(
    r"audio|hdmi|usb|(?<!ivy)(?<!ivy )(?<!sandy)(?<!sandy )bridge|\bport\b|switch|crypt|"
    r"smbus|sata|\bide\b|lpc|"
    r"iommu|ethernet|serial|secondary|nvswitch|theater|ucsi",
    re.IGNORECASE)


def parse_pci_ids(path):
    """Return (version, {vendor: (name, [(device, name), ...])})."""
    version = "unknown"
    vendors = {}
    current = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("#"):
                m = re.match(r"#\s*Version:\s*(\S+)", line)
                if m:
                    version = m.group(1)
                continue
            if line.startswith("C "):
                break  # the device-class list follows the vendors
            m = re.match(r"^([0-9a-fA-F]{4})  (.+)$", line)
            if m:
                current = m.group(1).lower()
                vendors.setdefault(current, (m.group(2).strip(), []))
                continue
            m = re.match(r"^\t([0-9a-fA-F]{4})  (.+)$", line)
            if m and current is not None:
                vendors[current][1].append((m.group(1).lower(), m.group(2).strip()))
    return version, vendors


def clean(text):
    """Make a pci.ids name safe for a column: no commas, no quotes."""
    text = re.sub(r",\s*(Inc|Ltd|Co|Corp|LLC)\b", r" \1", text)
    text = re.sub(r",\s*", " / ", text)
    text = text.replace('"', "")
    return re.sub(r"\s+", " ", text).strip()


def split_name(name):
    """'GP107 [GeForce GTX 1050]' -> ('GP107', 'GeForce GTX 1050', '').

    The third part is what follows the bracket; pci.ids puts the function
    there when a chipset carries its GPU's name ("[GeForce 8200] SMBus")."""
    m = re.match(r"^(.*?)\s*\[(.*)\]\s*(.*)$", name)
    if not m:
        return name, None, ""
    chip, marketing, rest = m.group(1).strip(), m.group(2).strip(), m.group(3).strip()
    return chip or marketing, marketing, rest


# --- AMD/ATI -----------------------------------------------------------------

# Code names of the families Mesa's r600 driver serves (TeraScale 1-3).
AMD_R600_NAMES = ("Cypress", "Hemlock", "Juniper", "Redwood", "Cedar", "Broadway",
                  "Madison", "Park", "Pinewood", "Granville", "Lexington", "Robson",
                  "Sumo", "SuperSumo", "Wrestler", "Barts", "Turks", "Caicos", "Cayman",
                  "Antilles", "Blackcomb", "Whistler", "Seymour", "Onega", "Thames",
                  "Trinity", "Richland", "Devastator", "Scrapper")
# Southern Islands and Sea Islands: radeonsi in user space, but the radeon
# kernel driver binds them unless amdgpu is told otherwise.
AMD_SI_CIK_NAMES = ("Tahiti", "Malta", "Pitcairn", "Curacao", "Trinidad", "Wimbledon",
                    "Neptune", "Heathrow", "Chelsea", "Cape Verde", "Venus", "Tropo",
                    "Oland", "Mars", "Opal", "Bonaire", "Saturn", "Tobago", "Hawaii",
                    "Grenada", "Vesuvius", "Kaveri", "Godavari", "Spectre", "Kabini",
                    "Temash", "Mullins")
# Volcanic Islands and later: amdgpu.
AMD_AMDGPU_NAMES = ("Tonga", "Amethyst", "Fiji", "Wani", "Stoney", "Ellesmere", "Baffin",
                    "Lexa", "Polaris", "Vega", "Raven", "Picasso", "Renoir", "Cezanne",
                    "Lucienne", "Barcelo", "Arcturus", "Aldebaran", "Navi", "VanGogh",
                    "Rembrandt", "Mendocino", "Phoenix", "Raphael")
# Bare code names that pci.ids also gives to functions other than the GPU.
AMD_UNCERTAIN_IDS = {"164d", "164f"}


def name_starts_with(chip, names):
    for n in names:
        if re.match(re.escape(n) + r"(?![a-z])", chip):
            return True
    return False


def amd_family(chip):
    """Return (kernel driver, interfaces) for an AMD/ATI chip, or None.

    None for chips whose Linux stack offers neither interface: Mach64, Rage,
    R100/R200 (no Gallium driver any more) and chips without a video decoder
    (Hainan, Iceland)."""
    m = re.match(r"^(R|RV|RS|RC)(\d{3})(?!\d)", chip)
    if m:
        kind, n = m.group(1), int(m.group(2))
        if kind in ("R", "RV"):
            if n < 300:
                return None
            return ("radeon", "vdpau") if n < 600 else ("radeon", "vaapi vdpau")
        if n < 400:
            return None  # IGPs of the R100/R200 generation
        return ("radeon", "vdpau") if n < 780 else ("radeon", "vaapi vdpau")
    if name_starts_with(chip, AMD_R600_NAMES):
        return ("radeon", "vaapi vdpau")
    if name_starts_with(chip, AMD_SI_CIK_NAMES):
        return ("radeon", "vaapi vdpau")
    if name_starts_with(chip, AMD_AMDGPU_NAMES):
        return ("amdgpu", "vaapi vdpau")
    return None


def amd_rows(vendor_name, devices):
    rows = []
    for dev, name in devices:
        if NOT_A_GPU.search(name) or dev in AMD_UNCERTAIN_IDS:
            continue
        chip, marketing, rest = split_name(name)
        if rest:
            marketing = marketing + " " + rest
        family = amd_family(chip)
        if family is None:
            continue
        driver, codecs = family
        cls = VGA
        # Compute boards without display outputs show up as "other display".
        if re.match(r"(Arcturus|Aldebaran)", chip) or (marketing and marketing.startswith("Instinct")) \
                or (marketing and "Radeon Instinct" in marketing and "Pro" not in marketing):
            cls = OTHER_DISPLAY
        rows.append(("1002:" + dev, chip, marketing or name, vendor_name, cls, driver, codecs))
    return rows


# --- NVIDIA --------------------------------------------------------------------

NV_MARKETING = re.compile(r"^(GeForce|Quadro|TITAN|Tesla|NVS|RTX|GRID|ION)", re.IGNORECASE)
# Data-center boards named by model only (A100, H100, L40, ...).
NV_DATACENTER = re.compile(r"^(A|H|L)\d+[A-Z]?(\b|-)")
# Turing workstation boards named by model only (T400, T1000, ...).
NV_WORKSTATION = re.compile(r"^T\d{3,4}\b")


def nv_pre_nv30(chip):
    """NV04 to NV2x: no Gallium driver, so no VDPAU."""
    m = re.search(r"\bNV([0-9A-F]{1,2})(?![0-9A-F])", chip)
    return bool(m) and int(m.group(1), 16) < 0x30


def nvidia_rows(vendor_name, devices):
    rows = []
    for dev, name in devices:
        if NOT_A_GPU.search(name):
            continue
        chip, marketing, rest = split_name(name)
        if marketing is None or rest:
            continue
        datacenter = bool(NV_DATACENTER.match(marketing)) and "DRIVE" not in marketing
        if not (NV_MARKETING.match(marketing) or datacenter or NV_WORKSTATION.match(marketing)):
            continue
        if nv_pre_nv30(chip):
            continue
        cls = THREE_D if (datacenter or marketing.lower().startswith("tesla")) else VGA
        rows.append(("10de:" + dev, chip, marketing, vendor_name, cls, "nouveau", "vdpau"))
    return rows


# --- Intel ---------------------------------------------------------------------

INTEL_GRAPHICS = re.compile(
    r"HD Graphics|UHD Graphics|Iris|\[Arc |Integrated Graphics|Graphics Controller|"
    r"Graphics & Display|Data Center GPU Flex|Lake(-\w+)? GT\d")
# Generations before G45 (no VA-API driver) and the PowerVR-based Atom parts.
INTEL_NO_VAAPI = re.compile(
    r"^(82|Mobile 9|Mobile GM|Mobile GME|E7221|LE80578)|"
    r"Atom Processor (D2|Z2760|E6|D4)|Poulsbo|Moorestown|Media Accelerator 500|CE Media")
# Second PCI functions of the G45/GM45 graphics, which no driver binds.
INTEL_SECOND_FUNCTIONS = {"2a43", "2e03", "2e13", "2e23", "2e33", "2e43", "2e93"}
# Code names by device id, for names that carry none.
INTEL_CODENAMES = (
    (0x0042, 0x004a, "Ironlake"),
    (0x0102, 0x0126, "Sandy Bridge"),
    (0x0152, 0x0176, "Ivy Bridge"),
    (0x0402, 0x041e, "Haswell"),
    (0x0a06, 0x0a2e, "Haswell"),
    (0x0d16, 0x0d36, "Haswell"),
    (0x0f31, 0x0f31, "Bay Trail"),
    (0x1602, 0x163e, "Broadwell"),
    (0x1902, 0x193d, "Skylake"),
    (0x22b0, 0x22b1, "Braswell"),
    (0x2a42, 0x2a42, "Cantiga"),
    (0x2e02, 0x2e92, "Eaglelake"),
    (0x3184, 0x3185, "Gemini Lake"),
    (0x3e90, 0x3ea9, "Coffee Lake"),
    (0x4555, 0x4571, "Elkhart Lake"),
    (0x4626, 0x46d2, "Alder Lake"),
    (0x4905, 0x4909, "DG1"),
    (0x4c8a, 0x4c9a, "Rocket Lake"),
    (0x4e55, 0x4e71, "Jasper Lake"),
    (0x5690, 0x56c1, "DG2"),
    (0x5902, 0x5927, "Kaby Lake"),
    (0x5a84, 0x5a85, "Apollo Lake"),
    (0x87c0, 0x87ca, "Amber Lake"),
    (0x8a51, 0x8a5c, "Ice Lake"),
    (0x9840, 0x9841, "Lakefield"),
    (0x9a40, 0x9a78, "Tiger Lake"),
    (0x9b21, 0x9bf6, "Comet Lake"),
    (0xa720, 0xa7a9, "Raptor Lake"),
)


def intel_codename(dev):
    value = int(dev, 16)
    for low, high, codename in INTEL_CODENAMES:
        if low <= value <= high:
            return codename
    return None


def intel_rows(vendor_name, devices):
    rows = []
    for dev, name in devices:
        if not INTEL_GRAPHICS.search(name) or NOT_A_GPU.search(name):
            continue
        if INTEL_NO_VAAPI.search(name) or dev in INTEL_SECOND_FUNCTIONS:
            continue
        chip, marketing, rest = split_name(name)
        if marketing is None:
            chip = intel_codename(dev) or name
        elif rest:
            marketing = marketing + " " + rest
        rows.append(("8086:" + dev, chip, marketing or name, vendor_name, VGA, "i915", "vaapi"))
    return rows


# --- Smaller vendors -------------------------------------------------------------

def jm_rows(vendor_name, devices):
    # Every device Jingjia lists is one of its GPUs.
    return [("0731:" + dev, name.split()[0], name, vendor_name, VGA, "jmgpu", "vaapi")
            for dev, name in devices if not NOT_A_GPU.search(name)]


def zhaoxin_rows(vendor_name, devices):
    rows = []
    for dev, name in devices:
        m = re.search(r"\b(C-\d+) GPU$", name)
        if m:
            rows.append(("1d17:" + dev, m.group(1), name, vendor_name, VGA, "zx", "vdpau"))
    return rows


def innosilicon_rows(vendor_name, devices):
    return [("1ec8:" + dev, name, name, vendor_name, VGA, "pvrsrvkm", "vaapi")
            for dev, name in devices if name.startswith("Fantasy")]


def redhat_virtio_rows(vendor_name, devices):
    # Mesa's virgl driver offers both interfaces through the host's decoder.
    return [("1af4:" + dev, "virtio-gpu", name, vendor_name, VGA, "virtio-pci", "vaapi vdpau")
            for dev, name in devices if dev == "1050" and "GPU" in name]


# vendor id -> (row builder, wildcard row: chip, device, driver, interfaces)
VENDORS = {
    "1002": (amd_rows, ("any", "any AMD/ATI display device", "amdgpu/radeon", "vaapi vdpau")),
    "10de": (nvidia_rows, ("any", "any NVIDIA display device", "nouveau", "vdpau")),
    "8086": (intel_rows, ("any", "any Intel display device", "i915", "vaapi")),
    "0731": (jm_rows, ("JM", "any JM device", "jmgpu", "vaapi")),
    "1d17": (zhaoxin_rows, ("any", "any Zhaoxin display device", "zx", "vdpau")),
    "1ec8": (innosilicon_rows, ("any", "any Innosilicon display device", "pvrsrvkm", "vaapi")),
    "1af4": (redhat_virtio_rows, ("any", "any virtio display device", "virtio-pci", "vaapi vdpau")),
}


def build_rows(vendors):
    rows = {}
    counts = {}
    for vid, (builder, wildcard) in VENDORS.items():
        if vid not in vendors:
            raise SystemExit("pci.ids has no vendor %s" % vid)
        vendor_name, devices = vendors[vid]
        found = builder(vendor_name, devices)
        chip, device, driver, codecs = wildcard
        found.append((vid + ":ffff", chip, device, vendor_name, VGA, driver, codecs))
        for key, chip, device, vname, cls, driver, codecs in found:
            if key in rows:
                continue  # pci.ids lists an id twice: keep the first
            rows[key] = [key, clean(chip), clean(device), clean(vname), cls,
                         ANY_SUBSYSTEM, driver, codecs]
        counts[vid] = sum(1 for k in rows if k.startswith(vid + ":"))
    return rows, counts


def check(lines):
    """Refuse output that one of the two readers would misread."""
    seen = set()
    for line in lines:
        if line.startswith("#"):
            continue
        cols = line.split(",")
        problems = []
        if len(line) + 1 > MAX_LINE:
            problems.append("longer than %d characters" % MAX_LINE)
        if len(cols) != len(COLUMNS) or any(not c.strip() for c in cols):
            problems.append("not %d non-empty columns" % len(COLUMNS))
        if '"' in line or "\r" in line:
            problems.append("quote or carriage return")
        if not re.match(r"^[0-9a-f]{4}:[0-9a-f]{4},", line):
            problems.append("bad key")
        if cols[0] in seen:
            problems.append("duplicate key")
        if "vaapi" not in cols[-1] and "vdpau" not in cols[-1]:
            problems.append("names no interface")
        seen.add(cols[0])
        if problems:
            raise SystemExit("refusing to write %r: %s" % (line, ", ".join(problems)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--pci-ids", default=DEFAULT_PCI_IDS)
    ap.add_argument("--output", default=DEFAULT_OUTPUT)
    args = ap.parse_args()

    try:
        version, vendors = parse_pci_ids(args.pci_ids)
    except OSError as e:
        raise SystemExit("cannot read %s: %s (install the pci.ids package)" % (args.pci_ids, e.strerror))
    rows, counts = build_rows(vendors)

    lines = [
        "# GPU support database: graphics devices and the video-decoding interfaces",
        "# (vaapi, vdpau) their Linux driver stack offers.",
        "# Generated by tools/gen-tarviolib.py from pci.ids version %s; edit the script," % version,
        "# not this file. A device id of ffff stands for every device of that vendor.",
        "# " + ",".join(COLUMNS),
    ]
    lines += [",".join(rows[k]) for k in sorted(rows)]
    check(lines)

    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    for vid in VENDORS:
        print("%s: %d rows" % (vid, counts[vid]), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
