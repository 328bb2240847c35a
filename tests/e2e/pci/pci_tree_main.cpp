// SPDX-License-Identifier: MIT
// tarvio-pci-tree DIR: writes the devices read from standard input (see
// parse_pci_devices) as a PCI devices directory DIR, for the benchmark.
#include <iostream>
#include <iterator>

#include "pci_tree.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: tarvio-pci-tree DIR < devices\n";
        return 2;
    }
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::vector<tarvio_test::PciDev> devices;
    std::string err;
    if (!tarvio_test::parse_pci_devices(text, &devices, &err)) {
        std::cerr << "tarvio-pci-tree: cannot read: " << err << "\n";
        return 1;
    }
    std::filesystem::create_directories(argv[1]);
    for (const tarvio_test::PciDev &d : devices)
        tarvio_test::write_pci_device(argv[1], d);
    return 0;
}
