#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora of the fuzz targets into corpus/NAME/.

Targets that read their input through libFuzzer's FuzzedDataProvider get
their seeds in its encoding: strings from the front (ended by a backslash
and one other byte), numbers and flags from the back. Run it again after
changing what a target reads.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Provider:
    """Builds an input the way FuzzedDataProvider takes it apart."""

    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in reading order; read from the end

    def string(self, s):
        if isinstance(s, str):
            s = s.encode()
        self.front += s.replace(b"\\", b"\\\\") + b"\\x"
        return self

    def raw(self, b):
        self.front += b
        return self

    def rest(self, s):
        self.tail = s.encode() if isinstance(s, str) else s
        return self

    def integral(self, value, range_size):
        # As many bytes as the range needs, most significant first.
        nbytes = 0
        while nbytes < 8 and (range_size >> (8 * nbytes)) > 0:
            nbytes += 1
        for i in reversed(range(nbytes)):
            self.back.append((value >> (8 * i)) & 0xff)
        return self

    def boolean(self, b):
        return self.integral(1 if b else 0, 255)

    def build(self):
        tail = getattr(self, "tail", b"")
        return bytes(self.front) + tail + bytes(reversed(self.back))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


ROW = ",chip,device,vendor,0x03,ffff:ffff,driver,"

# Database loader: file A (a string), then file B (the rest).
write("infodb", "merge", Provider().string(
    "# comment\n; comment\n\n0731:7200" + ROW + "vaapi\n10DE:1C82" + ROW + "vdpau\n"
    "0731:7200" + ROW + "later wins\n").rest("0731:7200" + ROW + "\"quoted\"\n").build())
write("infodb", "odd_lines", Provider().string(
    "short\n0731:7200,\n1002:ffff" + ROW + "vaapi vdpau\r\n\n\n").rest("no final newline").build())
write("infodb", "empty", b"")

# Record lookup: the key, then the file.
write("csv_record", "match", Provider().string("10de:1c82").rest(
    "# comment\n10de:1c82" + ROW + "vdpau\n10de:1c82" + ROW + "second\n").build())
write("csv_record", "quotes_and_gaps", Provider().string("0731:7200").rest(
    "0731:7200,,chip,\"dev\",vendor,0x03,ffff:ffff,driver,\"vaapi\"\n").build())
write("csv_record", "long_line", Provider().string("1002:ffff").rest(
    "1002:ffff" + ",x" * 700 + "\n1002:ffff" + ROW + "vaapi\n").build())


def sysfs_device(devices):
    p = Provider()
    p.integral(len(devices) - 1, 5)
    for d in devices:
        p.integral(1, 7)  # an address, not a random name
        p.boolean(d.get("domain") is not None)
        if d.get("domain") is not None:
            p.integral(d["domain"], 0xffffffff)
        p.integral(d["bus"], 255)
        p.integral(d["dev"], 31)
        p.integral(d["fn"], 7)
        attrs = d.get("attrs")
        p.integral(0x3f if attrs else 0x80, 255)  # all six files, or none (0x80)
        for text in (attrs or []):
            p.integral(2, 3)  # free text
            p.string(text)
        p.boolean("config" in d)
        if "config" in d:
            p.integral(len(d["config"]), 300)
            p.raw(d["config"])
        p.boolean("driver" in d)
        if "driver" in d:
            p.string(d["driver"])
        p.boolean("resource" in d)
        if "resource" in d:
            p.string(d["resource"])
    return p.build()


def config(vendor, device, cls):
    c = bytearray(64)
    struct.pack_into("<HH", c, 0, vendor, device)
    c[0x09], c[0x0a], c[0x0b] = cls & 0xff, (cls >> 8) & 0xff, cls >> 16
    return bytes(c)


RES = "0x00000000e0000000 0x00000000efffffff 0x000000000014220c\n" \
      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n" \
      "0x000000000000e000 0x000000000000e0ff 0x0000000000040101\n"
write("sysfs_device", "two_boards", sysfs_device([
    {"bus": 1, "dev": 0, "fn": 0, "driver": "../../../bus/pci/drivers/radeon", "resource": RES,
     "attrs": ["0x1002\n", "0x6640\n", "0x030000\n", "0x00\n", "0x1028\n", "0x05cc\n"]},
    {"bus": 0, "dev": 2, "fn": 0, "driver": "../../../bus/pci/drivers/i915",
     "attrs": ["0x8086\n", "0x5912\n", "0x030000\n", "0x04\n", "0x8086\n", "0x2212\n"]},
]))
write("sysfs_device", "config_only", sysfs_device([
    {"bus": 3, "dev": 0, "fn": 0, "config": config(0x10de, 0x1c82, 0x030200)},
    {"domain": 0x10000, "bus": 0, "dev": 0, "fn": 1, "config": config(0x0731, 0x7200, 0x030000)[:40]},
]))
write("sysfs_device", "long_driver_link", sysfs_device([
    {"bus": 2, "dev": 0, "fn": 0, "driver": "../" * 20 + "a_driver_name_that_is_long",
     "attrs": ["0x10de", "0x1c82", "0x30000", "0xa1", "0x0", "garbage"]},
]))

# Resource table text as the kernel writes it, and some that it does not.
write("sysfs_resource", "kernel", RES * 2 + "0x00000000000c0000 0x00000000000dffff 0x0000000000000212\n")
write("sysfs_resource", "short", "0x1000 0x1fff 0x1\n0x")
write("sysfs_resource", "junk", "zz 0x10 -1 18446744073709551615 0x0 0x0\n\n\n")

# Directory names of the PCI directory.
for name in ("0000:01:00.0", "10000:00:1f.7", "0000:00:02.0x", ".", "..", ".hidden", "ffffffff:ff:ff.9"):
    label = {".": "dot", "..": "dotdot", ".hidden": "dot_hidden"}.get(name, name.replace(":", "_"))
    write("pci_address", label, name)

# Argument vectors: each word a vocabulary index or a string of its own.
VOCAB = ["--display", "--device", "drm", "x11", "wayland", "/dev/dri/card0", ""]


def args(words):
    p = Provider()
    p.integral(len(words), 12)
    for w in words:
        if w in VOCAB:
            p.boolean(True)
            p.integral(VOCAB.index(w), 6)
        else:
            p.boolean(False)
            p.string(w)
    return p.build()


write("va_args", "drm_device", args(["prog", "--display", "drm", "--device", "/dev/dri/card0", "-x"]))
write("va_args", "device_first", args(["prog", "--device", "/dev/dri/card0", "--display", "drm"]))
write("va_args", "trailing_display", args(["prog", "--display"]))
write("va_args", "repeated", args(["prog", "--display", "x11", "--display", "--display", "wayland"]))


# fdinfo of DRM files as drivers write them: time counters (i915, amdgpu old
# and new memory keys), cycle counters (xe), memory alone, and no DRM file.
KERNEL = "pos:\t0\nflags:\t02100002\nmnt_id:\t26\nino:\t1041\n"
write("drm_fdinfo", "i915", KERNEL +
      "drm-driver:\ti915\ndrm-client-id:\t7\ndrm-pdev:\t0000:00:02.0\n"
      "drm-total-system0:\t16 MiB\ndrm-resident-system0:\t12 MiB\n"
      "drm-engine-render:\t250000000 ns\ndrm-engine-copy:\t0 ns\n"
      "drm-engine-video:\t1000000000 ns\ndrm-engine-capacity-video:\t2\n")
write("drm_fdinfo", "amdgpu_old", "pasid:\t32770\ndrm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\n"
      "drm-client-id:\t3\ndrm-memory-vram:\t262144 KiB\ndrm-memory-gtt:\t2048 KiB\n"
      "drm-engine-gfx:\t600000000 ns\ndrm-engine-dec:\t3000 ns\n")
write("drm_fdinfo", "amdgpu", "drm-driver:\tamdgpu\ndrm-client-id:\t4\ndrm-pdev:\t0000:03:00.0\n"
      "drm-total-vram:\t1 GiB\ndrm-shared-vram:\t0\ndrm-active-vram:\t0\n"
      "drm-resident-vram:\t512 MiB\ndrm-purgeable-vram:\t0\ndrm-engine-enc:\t7 ns\n")
write("drm_fdinfo", "xe", "drm-driver:\txe\ndrm-client-id:\t9\ndrm-pdev:\t0000:04:00.0\n"
      "drm-cycles-rcs:\t1500\ndrm-total-cycles-rcs:\t12000\ndrm-cycles-vcs:\t3000\n"
      "drm-total-cycles-vcs:\t12000\ndrm-engine-capacity-vcs:\t2\n")
write("drm_fdinfo", "memory_only", "drm-driver:\tnouveau\ndrm-client-id:\t1\n"
      "drm-pdev:\t0000:05:00.0\ndrm-total-gart:\t8 MiB\ndrm-resident-gart:\t4096 KiB\n")
write("drm_fdinfo", "plain", KERNEL)
