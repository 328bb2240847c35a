#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs every benchmark of vestra-tarvio against its peer or floor on this
machine and prints a table of ratios beside their bars.

    run_bench.py --build BUILD_DIR [--quick] [--json FILE]

Every figure is a ratio of two medians measured in the same run, or a count
that does not depend on speed. Commands run on simulated machines (fixture
PCI trees, files and device nodes in a private mount namespace, see
tests/e2e/nsrun.sh), so that the tool and its peer read the same files.
tools/bench.sh builds what this needs and calls it."""

import argparse
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NSRUN = os.path.join(TOP, "tests", "e2e", "nsrun.sh")
SHIPPED_DB = os.path.join(TOP, "config", "tarviolib.csv")


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---- fixtures -------------------------------------------------------------

def make_pci(root, devices):
    """The PCI devices directory of the tests' machines (tests/e2e/pci), one
    device a line: ADDR VENDOR DEVICE CLASS [DRIVER] [bar=I,BASE,SIZE ...]."""
    subprocess.run([PCI_TREE, root], input=devices, text=True, check=True)


# A desktop: host bridge, USB, SATA, audio, an NVIDIA board with its audio
# function, and a second (AMD) display controller.
DESKTOP = """\
0000:00:00.0 8086 3e30 060000
0000:00:14.0 8086 a36d 0c0330 xhci_hcd
0000:00:17.0 8086 a352 010601 ahci
0000:00:1f.3 8086 a348 040300 snd_hda_intel
0000:01:00.0 10de 1c82 030000 nouveau
0000:01:00.1 10de 0fb9 040300 snd_hda_intel
0000:02:00.0 1002 6613 030000 radeon
"""


def whiteout(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.mknod(path, 0o600 | 0o020000, os.makedev(0, 0))


def generate_db(path, rows, seed=20240601):
    """A database of the shipped file's shape: unique keys in random order."""
    rng = random.Random(seed)
    chips = ["GP107", "TU116", "Navi 23", "Polaris 11", "Kaby Lake", "Alder Lake-S", "JM7200",
             "ZX-E", "Oland", "GA106"]
    vendors = ["NVIDIA Corporation", "Advanced Micro Devices Inc. [AMD/ATI]",
               "Intel Corporation", "Jingjia Microelectronics Co Ltd", "Zhaoxin"]
    drivers = ["nouveau", "amdgpu/radeon", "i915", "mwv207", "zx"]
    codecs = ["vaapi", "vdpau", "vaapi vdpau"]
    keys = rng.sample(range(1 << 32), rows)
    with open(path, "w") as f:
        f.write("# generated benchmark database\n")
        for k in keys:
            v = rng.randrange(len(vendors))
            f.write("%04x:%04x,%s,%s %d,%s,0x0300,ffff:ffff,%s,%s\n" % (
                k >> 16, k & 0xffff, rng.choice(chips), rng.choice(chips), rng.randrange(10000),
                vendors[v], drivers[v], rng.choice(codecs)))


# ---- running --------------------------------------------------------------

def nsrun(cmd, pci=None, usr=None, dev=None, cwd=None, env=(), capture=True, check=True,
          binds=(), proc=None):
    argv = [NSRUN]
    for b in binds:
        argv += ["--bind", b]
    if pci:
        argv += ["--pci", pci]
    if proc:
        argv += ["--proc", proc]
    if usr:
        argv += ["--usr", usr]
    if dev:
        argv += ["--dev", dev]
    if cwd:
        argv += ["--cwd", cwd]
    for e in env:
        argv += ["--env", e]
    argv += ["--"] + list(cmd)
    r = subprocess.run(argv, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    if check and r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr[-2000:]))
    return r


def hyperfine(ws, name, commands, warmup, runs, rounds=5, output="null", **ns):
    """Median wall times of the commands. The runs are split into rounds, each
    running every command in turn, so that a change of the machine's load
    during the measurement falls on all commands alike."""
    times = [[] for _ in commands]
    for r in range(rounds):
        out = os.path.join(ws, "%s-%d.json" % (name, r))
        cmd = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup),
               "--runs", str(max(2, runs // rounds)), "--output", output,
               "--export-json", out] + commands
        nsrun(cmd, **ns)
        with open(out) as f:
            for i, res in enumerate(json.load(f)["results"]):
                times[i] += res["times"]
    return [{"median_ms": statistics.median(t) * 1000, "min_ms": min(t) * 1000, "runs": len(t)}
            for t in times]


CHILD_USAGE = None  # set in main: the build's tarvio_child_usage
PCI_TREE = None  # set in main: the build's tarvio-pci-tree
SLEEP_FLOOR = None  # and its tarvio_sleep_floor


def child_usage(runs, outfile, cmd, **ns):
    r = nsrun([CHILD_USAGE, str(runs), outfile] + list(cmd), **ns)
    return json.loads(r.stdout)


# ---- the measures ---------------------------------------------------------

def cpu_rounds(rounds, per_round, cmds, **ns):
    """Median CPU time (ms) of each command, the commands run in turn in
    every round so that a change of load falls on all of them."""
    cpu = [[] for _ in cmds]
    for _ in range(rounds):
        for i, cmd in enumerate(cmds):
            cpu[i] += child_usage(per_round, "/dev/null", cmd, **ns)["cpu_ms"]
    return [statistics.median(c) for c in cpu]


def bench_startup(ws, tool, quick, results):
    runs, warmup = (40, 3) if quick else (300, 5)
    fixture = os.path.join(ws, "desktop-pci")
    make_pci(fixture, DESKTOP)
    for label, pci in (("real sysfs", None), ("desktop fixture", fixture)):
        log("start-up and device table, %s: %d runs each" % (label, runs))
        tool_r, json_r, lspci_r, true_r = hyperfine(
            ws, "startup-" + ("fixture" if pci else "real"),
            [tool, tool + " --json", "lspci -nnk", "/bin/true"], warmup, runs, rounds=10, pci=pci)
        results["startup_" + ("fixture" if pci else "real")] = {
            "tool": tool_r, "json": json_r, "lspci": lspci_r, "true": true_r,
            "ratio": tool_r["median_ms"] / lspci_r["median_ms"],
            "json_ratio": json_r["median_ms"] / lspci_r["median_ms"]}
    # CPU time depends less on the machine's load than wall time does.
    log("start-up CPU time on the desktop fixture: %d rounds" % (4 if quick else 10))
    tool_cpu, lspci_cpu = cpu_rounds(4 if quick else 10, 20, [[tool], ["lspci", "-nnk"]],
                                     pci=fixture)
    results["startup_fixture"]["cpu_ratio"] = tool_cpu / lspci_cpu
    results["startup_fixture"]["cpu_ms"] = [tool_cpu, lspci_cpu]


def bench_query(ws, query_bench, quick, results):
    fixture = os.path.join(ws, "desktop-pci")
    if not os.path.isdir(fixture):
        make_pci(fixture, DESKTOP)
    work = os.path.join(ws, "query-work")
    os.makedirs(os.path.join(work, "bin"))
    os.makedirs(os.path.join(work, "config"))
    shutil.copy(SHIPPED_DB, os.path.join(work, "config", "tarviolib.csv"))
    out = os.path.join(ws, "query.json")
    reps = 5 if quick else 15
    log("warm decoder query against the I/O floor: %d repetitions" % reps)
    nsrun([query_bench, "--benchmark_out=" + out, "--benchmark_out_format=json",
           "--benchmark_repetitions=%d" % reps, "--benchmark_enable_random_interleaving=true",
           "--benchmark_min_time=%s" % ("0.05" if quick else "0.2")],
          pci=fixture, cwd=os.path.join(work, "bin"), capture=False)
    with open(out) as f:
        data = json.load(f)
    med = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            med[b["run_name"]] = b
    q, fl = med["BM_warm_query"], med["BM_io_floor"]
    results["query"] = {
        "query_us": q["real_time"], "floor_us": fl["real_time"],
        "ratio": q["real_time"] / fl["real_time"], "repetitions": reps,
        "allocs_per_query": q["allocs"], "allocs_per_floor_pass": fl["allocs"]}

    log("footprint: 100 and 10,000 queries in one process")
    r = nsrun([query_bench, "--footprint"], pci=fixture, cwd=os.path.join(work, "bin"))
    fp = dict(kv.split("=") for kv in r.stderr.split())
    results["footprint"] = {k: int(v) for k, v in fp.items()}


# Two devices on their own render nodes, each answered by the fake VA driver
# with its own profiles, and the fake VDPAU driver on the X screen.
DECODERS_VA = """\
node /dev/dri/renderD128
vendor fake AMD
%s
node /dev/dri/renderD129
vendor fake Intel
%s
node *
"""
DECODERS_VDPAU = "information_string fake VDPAU\n" + "".join(
    "decoder %d 51 8160 4096 2304\n" % p for p in (1, 2, 6, 7, 8, 9, 10, 11, 12, 13, 27, 29,
                                                   100, 101, 107))


def va_profiles(names):
    return "\n".join("profile %s VLD\nsurface %s MaxWidth=4096 MaxHeight=2304\n"
                     "rtformat %s 0x101" % (n, n, n) for n in names)


def va_encoders(rows):
    """Encoding profiles: (PROFILE, ENTRYPOINTS, whether the driver names the
    largest picture; else the surfaces give it)."""
    out = []
    for name, entrypoints, sized in rows:
        out.append("profile %s %s\nsurface %s MaxWidth=4096 MaxHeight=2304" % (
            name, " ".join(entrypoints), name))
        for e in entrypoints:
            out.append("attrib %s %s RTFormat=0x101 RateControl=0x456%s" % (
                name, e, " MaxPictureWidth=8192 MaxPictureHeight=8192" if sized else ""))
    return "\n".join(out)


# Two devices' encoders, shaped after what the drivers of such devices list:
# an AMD-like node with 6 full-power configurations, and an Intel-like node
# with 25, full- and low-power, 10-bit and 4:4:4, VP9, AV1 and JPEG. Half of
# them name their largest picture, the others leave it to their surfaces.
ENCODERS_AMD = [("H264ConstrainedBaseline", ["EncSlice"], True), ("H264Main", ["EncSlice"], True),
                ("H264High", ["EncSlice"], False), ("HEVCMain", ["EncSlice"], True),
                ("HEVCMain10", ["EncSlice"], False), ("AV1Profile0", ["EncSlice"], True)]
ENCODERS_INTEL = [("MPEG2Simple", ["EncSlice"], False), ("MPEG2Main", ["EncSlice"], True),
                  ("H264ConstrainedBaseline", ["EncSlice", "EncSliceLP"], False),
                  ("H264Main", ["EncSlice", "EncSliceLP"], True),
                  ("H264High", ["EncSlice", "EncSliceLP"], False),
                  ("HEVCMain", ["EncSlice", "EncSliceLP"], True),
                  ("HEVCMain10", ["EncSlice", "EncSliceLP"], False),
                  ("HEVCMain444", ["EncSlice", "EncSliceLP"], True),
                  ("HEVCMain444_10", ["EncSlice", "EncSliceLP"], False),
                  ("HEVCSccMain", ["EncSliceLP"], True), ("HEVCSccMain10", ["EncSliceLP"], False),
                  ("HEVCSccMain444", ["EncSliceLP"], True), ("VP9Profile0", ["EncSliceLP"], False),
                  ("VP9Profile1", ["EncSliceLP"], True), ("VP9Profile2", ["EncSliceLP"], False),
                  ("VP9Profile3", ["EncSliceLP"], True), ("AV1Profile0", ["EncSliceLP"], False),
                  ("JPEGBaseline", ["EncPicture"], True)]


def start_xvfb():
    for n in range(700, 760):
        sock = "/tmp/.X11-unix/X%d" % n
        if os.path.exists(sock) or os.path.exists("/tmp/.X%d-lock" % n):
            continue
        p = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "640x480x24", "-nolisten", "tcp",
                              "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(500):
            if os.path.exists(sock):
                return p, ":%d" % n
            if p.poll() is not None:
                break
            time.sleep(0.02)
        p.kill()
        p.wait()
    raise RuntimeError("no Xvfb")


def bench_decoders(ws, build, quick, results, kind="decoders"):
    """The first question of the per-device interface against its floor;
    kind is "decoders" or "encoders" (tarvio_encoders, on drivers that
    encode)."""
    bench = os.path.join(build, "bench", "tarvio_decoders_bench")
    ws = os.path.join(ws, kind)
    os.makedirs(ws)
    flag = ["--encoders"] if kind == "encoders" else []
    fake_va = os.path.join(build, "bench", "fake_va")
    fake_vdpau = os.path.join(build, "bench", "fake_vdpau")
    pci = os.path.join(ws, "decoders-pci")
    make_pci(pci, "0000:01:00.0 1002 6640 030000 amdgpu\n0000:02:00.0 8086 5912 030000 i915\n")
    dev = os.path.join(ws, "decoders-dev")
    sysdev = os.path.join(ws, "decoders-sysdevchar")
    os.makedirs(dev)
    with open(os.path.join(dev, ".nodes"), "w") as f:
        f.write("dri/renderD128 c 1 3\ndri/renderD129 c 1 5\n")
    for addr, mm, node in (("0000:01:00.0", "1:3", "renderD128"),
                           ("0000:02:00.0", "1:5", "renderD129")):
        os.makedirs(os.path.join(pci, addr, "drm", node))
        os.makedirs(os.path.join(sysdev, mm, "device", "drm", node))
    va_desc = os.path.join(ws, "decoders-va.desc")
    with open(va_desc, "w") as f:
        if kind == "encoders":
            f.write(DECODERS_VA % (va_encoders(ENCODERS_AMD), va_encoders(ENCODERS_INTEL)))
        else:
            f.write(DECODERS_VA % (
                va_profiles(["H264ConstrainedBaseline", "H264Main", "H264High", "HEVCMain",
                             "HEVCMain10", "VP9Profile0", "VP9Profile2", "AV1Profile0",
                             "JPEGBaseline", "MPEG2Main", "VC1Advanced"]),
                va_profiles(["H264Main", "H264High", "HEVCMain", "HEVCMain10", "HEVCMain444",
                             "VP8Version0_3", "VP9Profile0", "VP9Profile1", "AV1Profile0",
                             "JPEGBaseline"])))
    vdpau_desc = os.path.join(ws, "decoders-vdpau.desc")
    with open(vdpau_desc, "w") as f:
        f.write(DECODERS_VDPAU)
    xvfb, display = start_xvfb()
    env = ["LIBVA_DRIVER_NAME=fake", "LIBVA_DRIVERS_PATH=" + fake_va, "FAKE_VA_DESC=" + va_desc,
           "VDPAU_DRIVER=fake", "VDPAU_DRIVER_PATH=" + fake_vdpau,
           "TARVIO_FAKE_VDPAU=" + vdpau_desc, "DISPLAY=" + display]
    ns = dict(pci=pci, dev=dev, env=env, binds=[sysdev + ":/sys/dev/char"])
    try:
        runs = 10 if quick else 40
        log("first %s question against the same driver calls made plainly: %d processes" % (
            kind, runs))
        figures = []
        for i in range(runs):
            order = ("library-first", "floor-first")[i % 2]
            r = nsrun([bench] + flag + [order, "/dev/dri/renderD128", "/dev/dri/renderD129"], **ns)
            f = {k: float(v) for k, v in (kv.split("=") for kv in r.stdout.split())}
            f["library_first"] = order == "library-first"
            figures.append(f)
        if any(f["records"] != f["floor_records"] for f in figures):
            raise RuntimeError("the library and its floor found different records: %s" % figures)
        log("system calls of 1000 repeated questions (strace -f)")
        trace = os.path.join(ws, "decoders.strace")
        nsrun(["strace", "-f", "-qq", "-o", trace, bench] + flag + ["--marked", "1000"], **ns)
        with open(trace) as f:
            lines = f.read().splitlines()
        begin = next(i for i, l in enumerate(lines) if "/tarvio-repeat-begin" in l)
        end = next(i for i, l in enumerate(lines) if "/tarvio-repeat-end" in l)
    finally:
        xvfb.terminate()
        xvfb.wait()
    med = lambda k, first=None: statistics.median(
        f[k] for f in figures if first is None or f["library_first"] == first)
    # Each side measured where it went first (both load the drivers and
    # connect), and where it went second (both find them loaded).
    cold_lib, cold_floor = med("first_us", True), med("floor_us", False)
    warm_lib, warm_floor = med("first_us", False), med("floor_us", True)
    results[kind] = {
        "first_us": cold_lib, "floor_us": cold_floor, "ratio": cold_lib / cold_floor,
        "warm_first_us": warm_lib, "warm_floor_us": warm_floor, "warm_ratio": warm_lib / warm_floor,
        "records": int(figures[0]["records"]), "processes": runs,
        "repeat_ns": med("repeat_ns"), "allocs_per_repeat": med("allocs_per_repeat"),
        "syscalls_in_1000_repeats": end - begin - 1}


def bench_listing(ws, tool, quick, results):
    rows = 200000
    usr = os.path.join(ws, "list-usr")
    db = os.path.join(usr, "share", "vestra-tarvio", "tarviolib.csv")
    os.makedirs(os.path.dirname(db))
    generate_db(db, rows)
    # Only the generated file is on the search path.
    whiteout(os.path.join(usr, "share", "tarviolib.csv"))
    whiteout(os.path.join(usr, "local", "share", "vestra-tarvio", "tarviolib.csv"))
    cwd = os.path.join(ws, "list-work", "bin")
    os.makedirs(cwd)
    size = os.path.getsize(db)
    installed = "/usr/share/vestra-tarvio/tarviolib.csv"
    sort_cmd = "sort -t, -k1,1 -s " + installed
    # GNU sort sorts on every core; the tool works on one.
    sort1_cmd = "sort --parallel=1 -t, -k1,1 -s " + installed

    # Both do the same work: the listing is the sorted file, with a blank for
    # the comma after the key (no generated line is longer than the cut).
    listing = os.path.join(ws, "listing.txt")
    sorted_out = os.path.join(ws, "sorted.txt")
    child_usage(1, listing, [tool, "-l"], usr=usr, cwd=cwd)
    child_usage(1, sorted_out, sort_cmd.split(), usr=usr, cwd=cwd)
    with open(listing) as f:
        mine = [l for l in f if len(l) > 9 and l[4] == ":" and l[9] == " "]
    with open(sorted_out) as f:
        theirs = [l[:9] + " " + l[10:] for l in f if not l.startswith("#")]
    same = hashlib.sha256("".join(mine).encode()).digest() == \
        hashlib.sha256("".join(theirs).encode()).digest()
    if not same:
        raise RuntimeError("the listing and sort's output differ")

    runs = 10 if quick else 30
    log("listing of %d rows (%d bytes) against sort: %d runs each" % (rows, size, runs))
    tool_r, sort_r, sort1_r = hyperfine(ws, "listing", [tool + " -l", sort_cmd, sort1_cmd], 1,
                                        runs, output="pipe", usr=usr, cwd=cwd)
    log("listing CPU time: %d rounds" % (3 if quick else 8))
    tool_cpu, sort_cpu = cpu_rounds(3 if quick else 8, 1, [[tool, "-l"], sort_cmd.split()],
                                    usr=usr, cwd=cwd)
    mem = child_usage(5, "/dev/null", [tool, "-l"], usr=usr, cwd=cwd)
    peak_kb = statistics.median(mem["maxrss_kb"])
    results["listing"] = {
        "rows": rows, "file_bytes": size, "tool": tool_r, "sort": sort_r, "sort1": sort1_r,
        "ratio": tool_r["median_ms"] / sort_r["median_ms"],
        "ratio_sort1": tool_r["median_ms"] / sort1_r["median_ms"],
        "cpu_ms": [tool_cpu, sort_cpu], "cpu_ratio": tool_cpu / sort_cpu,
        "peak_rss_kb": peak_kb, "memory_ratio": peak_kb * 1024 / size}


def bench_sampler(ws, tool, drmshim, quick, results):
    pci = os.path.join(ws, "radeon-pci")
    make_pci(pci, "0000:01:00.0 1002 9440 030000 radeon bar=0,c0000000,10000000 "
                  "bar=2,100000,40000\n")
    dev = os.path.join(ws, "radeon-dev")
    os.makedirs(os.path.join(dev, "dri"))
    open(os.path.join(dev, "dri", "card0"), "w").close()
    with open(os.path.join(dev, "mem"), "wb") as f:
        f.truncate(0x400000)
        f.seek(0x108010)  # GRBM_STATUS in the window at BAR 2
        f.write((0x88884000).to_bytes(4, "little"))
    # The same machine where /dev/mem cannot be mapped: setup and its
    # messages as in the runs below, but no sampling.
    dev_nomap = os.path.join(ws, "radeon-dev-nomap")
    os.makedirs(os.path.join(dev_nomap, "dri"))
    os.makedirs(os.path.join(dev_nomap, "mem"))
    open(os.path.join(dev_nomap, "dri", "card0"), "w").close()
    node = ("node /dev/dri/card0\nbusid pci:0000:01:00.0\nname radeon\n"
            "version 2 36\ngem 1073741824 268435456 268435456\nvram_usage 67108864\n"
            "gtt_usage 104857600\n")
    runs = [("no sampling", dev_nomap, node + "readreg 0\n", 3 if quick else 9),
            ("command", dev, node + "grbm 0x80000000\n", 1 if quick else 3),
            ("window", dev, node + "readreg 0\n", 1 if quick else 3)]
    results["sampler"] = {}
    for path, devdir, desc, n in runs:
        desc_file = os.path.join(ws, "drm-%s.txt" % path.replace(" ", "-"))
        with open(desc_file, "w") as f:
            f.write(desc)
        report = os.path.join(ws, "sampler.txt")
        log("Radeon -t run, %s: %d run(s)" % (path, n))
        env = ["LD_PRELOAD=" + drmshim, "TARVIO_FAKE_DRM=" + desc_file]
        u = child_usage(n, report, [tool, "-t"], pci=pci, dev=devdir, env=env)
        with open(report) as f:
            text = f.read()
        sampled = "gpu  100.00%" in text
        if sampled != (path != "no sampling"):
            raise RuntimeError("unexpected report of the %s run:\n%s" % (path, text))
        results["sampler"][path] = statistics.median(u["cpu_ms"])
        if path == "no sampling":
            continue
        # The same pauses, and for the command the same register reads
        # through the same stand-in, done plainly.
        log("the same pauses and register reads alone: %d run(s)" % n)
        busid = ["pci:0000:01:00.0"] if path == "command" else []
        f4 = child_usage(n, "/dev/null", [SLEEP_FLOOR, "4"] + busid, dev=devdir, env=env)
        f0 = child_usage(3 if quick else 9, "/dev/null", [SLEEP_FLOOR, "0"] + busid, dev=devdir,
                         env=env)
        results["sampler"][path + " floor"] = (statistics.median(f4["cpu_ms"]) -
                                               statistics.median(f0["cpu_ms"]))


DRM_PROCESSES, DRM_DESCRIPTORS, DRM_CLIENTS = 2000, 20000, 400


def make_drm_proc(root):
    """A /proc of DRM_PROCESSES processes with DRM_DESCRIPTORS descriptors, of
    which DRM_CLIENTS are DRM clients (i915 and amdgpu, one per fifth
    process), as the kernel and the drivers write their fdinfo."""
    per = DRM_DESCRIPTORS // DRM_PROCESSES
    every = DRM_PROCESSES // DRM_CLIENTS
    for i in range(DRM_PROCESSES):
        pid = 1000 + i
        d = os.path.join(root, str(pid))
        os.makedirs(os.path.join(d, "fdinfo"))
        with open(os.path.join(d, "comm"), "w") as f:
            f.write("proc%d\n" % pid)
        with open(os.path.join(d, "status"), "w") as f:
            f.write("Name:\tproc%d\nUmask:\t0022\nState:\tS (sleeping)\nPid:\t%d\n"
                    "Uid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n" % (pid, pid))
        for fd in range(per):
            text = "pos:\t0\nflags:\t02000002\nmnt_id:\t15\nino:\t%d\n" % (pid * 16 + fd)
            if fd == 3 and i % every == 0:
                client = i // every
                if client % 2 == 0:
                    text += ("drm-driver:\ti915\ndrm-client-id:\t%d\ndrm-pdev:\t0000:00:02.0\n"
                             "drm-total-system0:\t16 MiB\ndrm-shared-system0:\t0\n"
                             "drm-active-system0:\t0\ndrm-resident-system0:\t12 MiB\n"
                             "drm-purgeable-system0:\t0\ndrm-engine-render:\t%d ns\n"
                             "drm-engine-copy:\t0 ns\ndrm-engine-video:\t%d ns\n"
                             "drm-engine-capacity-video:\t2\ndrm-engine-video-enhance:\t0 ns\n"
                             % (client, client * 1000003, client * 7000001))
                else:
                    text += ("drm-driver:\tamdgpu\ndrm-client-id:\t%d\ndrm-pdev:\t0000:03:00.0\n"
                             "pasid:\t32770\ndrm-total-vram:\t256 MiB\ndrm-resident-vram:\t256 MiB\n"
                             "drm-total-gtt:\t2 MiB\ndrm-resident-gtt:\t2 MiB\n"
                             "drm-engine-gfx:\t%d ns\ndrm-engine-dec:\t%d ns\n"
                             % (client, client * 1000003, client * 3000001))
            with open(os.path.join(d, "fdinfo", str(fd)), "w") as f:
                f.write(text)


def bench_drm(ws, build, tool, quick, results):
    proc = os.path.join(ws, "drm-proc")
    make_drm_proc(proc)
    bench = os.path.join(build, "bench", "tarvio_drm_bench")
    out = os.path.join(ws, "drm.json")
    reps = 5 if quick else 15
    log("one walk of %d processes, %d descriptors, %d DRM clients against the C floor: "
        "%d repetitions" % (DRM_PROCESSES, DRM_DESCRIPTORS, DRM_CLIENTS, reps))
    subprocess.run([bench, "--benchmark_out=" + out, "--benchmark_out_format=json",
                    "--benchmark_repetitions=%d" % reps,
                    "--benchmark_enable_random_interleaving=true",
                    "--benchmark_min_time=%s" % ("0.2" if quick else "1"), proc],
                   stdout=subprocess.DEVNULL, check=True)
    with open(out) as f:
        data = json.load(f)
    med = {b["run_name"]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
    walk, fl = med["BM_drm_walk"], med["BM_floor"]
    if walk["clients"] != DRM_CLIENTS or fl["clients"] != DRM_CLIENTS:
        raise RuntimeError("the walk or its floor missed clients: %s %s" % (walk, fl))
    results["drm_walk"] = {"walk_ms": walk["real_time"], "floor_ms": fl["real_time"],
                           "walk_cpu_ms": walk["cpu_time"], "floor_cpu_ms": fl["cpu_time"],
                           "ratio": walk["real_time"] / fl["real_time"], "repetitions": reps}

    # The watch mode's CPU per sample at 1 s on the same tree laid over
    # /proc: a run of 1 and a run of N samples, the difference divided by
    # N - 1 (start-up, the scan and the first walk cancel out).
    pci = os.path.join(ws, "drm-pci")
    make_pci(pci, "0000:00:02.0 8086 5912 030000 i915\n0000:03:00.0 1002 73bf 030000 amdgpu\n")
    n, rounds = (4, 1) if quick else (6, 3)
    log("watch mode at 1 s on that tree: %d round(s) of 1 and %d samples" % (rounds, n))
    one, many = [], []
    for _ in range(rounds):
        for count, into in ((1, one), (n, many)):
            u = child_usage(1, "/dev/null", [tool, "--watch=1", "--count=%d" % count, "--json"],
                            pci=pci, proc=proc)
            if u["status"] != [0]:
                raise RuntimeError("the watch run failed: %s" % u)
            into.append(u["cpu_ms"][0])
    per_sample = (statistics.median(many) - statistics.median(one)) / (n - 1)
    results["drm_watch"] = {"cpu_ms_per_sample": per_sample, "percent_of_core": per_sample / 10.0,
                            "cpu_ms_1": statistics.median(one), "cpu_ms_n": statistics.median(many),
                            "samples": n, "rounds": rounds}


# ---- the table ------------------------------------------------------------

def table(results):
    rows = []

    def row(what, figure, bar, ok):
        rows.append((what, figure, bar, "ok" if ok else "OVER"))

    for key, label, bar in (("startup_real", "real sysfs", 1.0),
                            ("startup_fixture", "desktop fixture", 0.5)):
        if key in results:
            s = results[key]
            row("1. start-up + table / lspci -nnk (%s)" % label,
                "%.2f (%.1f / %.1f ms)" % (s["ratio"], s["tool"]["median_ms"],
                                           s["lspci"]["median_ms"]),
                "<= %.1f" % bar, s["ratio"] <= bar)
            if "json_ratio" in s:
                row("   --json run / lspci -nnk",
                    "%.2f (%.1f / %.1f ms)" % (s["json_ratio"], s["json"]["median_ms"],
                                               s["lspci"]["median_ms"]), "reported", True)
            if "cpu_ratio" in s:
                row("   CPU time / lspci's CPU time",
                    "%.2f (%.1f / %.1f ms)" % (s["cpu_ratio"], s["cpu_ms"][0], s["cpu_ms"][1]),
                    "reported", True)
    if "query" in results:
        q = results["query"]
        row("2. warm decoder query / I/O floor",
            "%.2f (%.1f / %.1f us)" % (q["ratio"], q["query_us"], q["floor_us"]), "<= 1.5",
            q["ratio"] <= 1.5)
        row("   allocations per query (floor pass)",
            "%.0f (%.0f)" % (q["allocs_per_query"], q["allocs_per_floor_pass"]), "reported", True)
    if "listing" in results:
        l = results["listing"]
        row("3. -l of %d rows / sort -t, -k1,1 -s" % l["rows"],
            "%.2f (%.0f / %.0f ms)" % (l["ratio"], l["tool"]["median_ms"],
                                       l["sort"]["median_ms"]), "<= 1.5", l["ratio"] <= 1.5)
        row("   CPU time / sort's CPU time",
            "%.2f (%.0f / %.0f ms)" % (l["cpu_ratio"], l["cpu_ms"][0], l["cpu_ms"][1]),
            "reported", True)
        row("   wall time / sort --parallel=1",
            "%.2f (%.0f / %.0f ms)" % (l["ratio_sort1"], l["tool"]["median_ms"],
                                       l["sort1"]["median_ms"]), "reported", True)
        row("   peak memory / file size",
            "%.2f (%.1f / %.1f MB)" % (l["memory_ratio"], l["peak_rss_kb"] / 1024,
                                       l["file_bytes"] / 1048576), "<= 3.0",
            l["memory_ratio"] <= 3.0)
    if "sampler" in results:
        s = results["sampler"]
        for path in ("command", "window"):
            if path in s:
                net = s[path] - s["no sampling"]
                row("4. Radeon sampling CPU, registers via %s" % path,
                    "%.1f ms (%.1f - %.1f ms)" % (net, s[path], s["no sampling"]), "< 50 ms",
                    net < 50)
                row("   its pauses and reads alone", "%.1f ms" % s[path + " floor"], "reported",
                    True)
    if "footprint" in results:
        f = results["footprint"]
        grow = f["rss_kb_after_10000"] - f["rss_kb_after_100"]
        live = f["live_blocks_after_10000"] - f["live_blocks_after_100"]
        row("5. RSS after 10,000 - after 100 queries",
            "%+d kB (%d kB)" % (grow, f["rss_kb_after_10000"]), "0", grow <= 0)
        row("   live heap blocks, same two points", "%+d" % live, "0", live <= 0)
    # The per-device interface's two questions, each against its floor.
    for kind, title in (("decoders", "6. first tarvio_decoders / same libva+libvdpau calls"),
                        ("encoders", "7. first tarvio_encoders / same libva calls")):
        if kind not in results:
            continue
        d = results[kind]
        row(title, "%.2f (%.0f / %.0f us, %d records)" % (d["ratio"], d["first_us"],
                                                         d["floor_us"], d["records"]),
            "<= 1.2", d["ratio"] <= 1.2)
        row("   the same, drivers already loaded by the other",
            "%.2f (%.0f / %.0f us)" % (d["warm_ratio"], d["warm_first_us"], d["warm_floor_us"]),
            "reported", True)
        row("   repeated question (answer from the cache)", "%.0f ns" % d["repeat_ns"],
            "<= 2000 ns", d["repeat_ns"] <= 2000)
        row("   system calls in 1000 repeated questions", "%d" % d["syscalls_in_1000_repeats"],
            "0", d["syscalls_in_1000_repeats"] == 0)
        row("   allocations per repeated question", "%.2f" % d["allocs_per_repeat"], "reported",
            True)

    if "drm_walk" in results:
        d = results["drm_walk"]
        row("8. one walk of the DRM clients' fdinfo / C floor",
            "%.2f (%.1f / %.1f ms)" % (d["ratio"], d["walk_ms"], d["floor_ms"]), "<= 1.5",
            d["ratio"] <= 1.5)
        row("   CPU time of the two", "%.1f / %.1f ms" % (d["walk_cpu_ms"], d["floor_cpu_ms"]),
            "reported", True)
    if "drm_watch" in results:
        d = results["drm_watch"]
        row("   --watch=1 --json CPU per sample, % of one core",
            "%.2f %% (%.1f ms)" % (d["percent_of_core"], d["cpu_ms_per_sample"]), "< 1 %",
            d["percent_of_core"] < 1.0)

    w = [max(len(r[i]) for r in rows + [("measure", "figure", "bar", "")]) for i in range(4)]
    line = "%-*s  %-*s  %-*s  %s"
    out = [line % (w[0], "measure", w[1], "figure", w[2], "bar", "")]
    out.append("-" * (sum(w) + 8))
    out += [line % (w[0], r[0], w[1], r[1], w[2], r[2], r[3]) for r in rows]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--quick", action="store_true", help="fewer runs, for a trial")
    ap.add_argument("--json", help="also write the raw figures here")
    ap.add_argument("--only",
                    help="comma-separated: startup,query,listing,sampler,decoders,encoders,drm")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    tool = os.path.join(build, "src", "common", "vestra-tarvio")
    query_bench = os.path.join(build, "bench", "tarvio_query_bench")
    global CHILD_USAGE, SLEEP_FLOOR, PCI_TREE
    CHILD_USAGE = os.path.join(build, "bench", "tarvio_child_usage")
    SLEEP_FLOOR = os.path.join(build, "bench", "tarvio_sleep_floor")
    drmshim = os.path.join(build, "bench", "drmshim", "libtarvio_drmshim.so")
    if not os.path.exists(drmshim):
        drmshim = os.path.join(build, "tests", "fakes", "drmshim", "libtarvio_drmshim.so")
    PCI_TREE = os.path.join(build, "bench", "pci", "tarvio-pci-tree")
    if not os.path.exists(PCI_TREE):
        PCI_TREE = os.path.join(build, "tests", "e2e", "pci", "tarvio-pci-tree")
    only = set(args.only.split(",")) if args.only else {"startup", "query", "listing", "sampler",
                                                        "decoders", "encoders", "drm"}

    if subprocess.run([NSRUN, "--", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        sys.exit("run_bench: no private mount namespace here (needs root or user namespaces)")

    results = {"machine": {"cpus": os.cpu_count(), "kernel": os.uname().release,
                           "load_before": os.getloadavg()}}
    ws = tempfile.mkdtemp(prefix="tarvio-bench.")
    try:
        if "startup" in only:
            bench_startup(ws, tool, args.quick, results)
        if "query" in only:
            bench_query(ws, query_bench, args.quick, results)
        if "listing" in only:
            bench_listing(ws, tool, args.quick, results)
        if "sampler" in only:
            bench_sampler(ws, tool, drmshim, args.quick, results)
        if "decoders" in only:
            bench_decoders(ws, build, args.quick, results)
        if "encoders" in only:
            bench_decoders(ws, build, args.quick, results, "encoders")
        if "drm" in only:
            bench_drm(ws, build, tool, args.quick, results)
    finally:
        shutil.rmtree(ws, ignore_errors=True)
    results["machine"]["load_after"] = os.getloadavg()

    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    print(table(results))
    print("(load average %.1f before, %.1f after; medians of several runs each)" % (
        results["machine"]["load_before"][0], results["machine"]["load_after"][0]))


if __name__ == "__main__":
    main()
