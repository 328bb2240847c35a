// SPDX-License-Identifier: MIT
// Where a run finds the machine: the roots of the file system, sysfs,
// procfs and /dev, the environment, and the clocks and the pause it
// measures windows with. Every collector reads through one of these; tests
// hand over their own trees, variables and clocks.
#ifndef TARVIO_ROOTS_H
#define TARVIO_ROOTS_H

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

struct Roots {
    // Each is read again at every use, so a test may move a root between
    // two readings of one run (a /proc before and after a window).
    const char *root = "";  // the file system's, without its last slash
    const char *sys = "/sys";
    const char *proc = "/proc";
    const char *dev = "/dev";
    // The environment's value of a variable; null when unset.
    const char *(*env)(const char *name) = plain_getenv;
    int (*pause)(useconds_t) = usleep;
    uint64_t (*now_us)() = nullptr;  // null: the steady clock
    uint64_t (*wall_us)() = nullptr; // null: the real-time clock

    // The PCI devices directory of sysfs.
    std::string pci_devices() const { return std::string(sys) + "/bus/pci/devices"; }
    // The DRM device nodes' directory.
    std::string dri() const { return std::string(dev) + "/dri"; }
    std::string in_proc(const char *name) const { return std::string(proc) + "/" + name; }
    std::string in_sys(const char *name) const { return std::string(sys) + "/" + name; }
    std::string in_root(const char *name) const { return std::string(root) + "/" + name; }

    static const char *plain_getenv(const char *name) { return getenv(name); }
    // The steady clock in microseconds, and the real-time clock's.
    uint64_t (*steady() const)();
    uint64_t now() const { return steady()(); }
    uint64_t wall() const;
};

#endif
