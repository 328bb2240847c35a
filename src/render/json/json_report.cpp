// SPDX-License-Identifier: MIT
// Members of the machine-readable document. Numbers stay numbers; PCI ids
// are lower-case hexadecimal text as lspci writes them; a fact the machine
// does not give is a member left out.

#include "render/json/json_report.h"

#include <stdio.h>

#include "lspci/sysfs_pcidev.h"

Json json_error(const std::string &what, const Json &code, const std::string &message)
{
    Json e;
    e["what"] = what;
    if (!code.is_null())
        e["code"] = code;
    e["message"] = message;
    return e;
}

std::string json_text(const Json &doc)
{
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json json_tool(const std::string &version)
{
    return Json{{"name", "vestra-tarvio"}, {"version", version}};
}

Json json_devices(const std::vector<PciDeviceRecord> &records)
{
    Json devices = Json::array();
    for (const PciDeviceRecord &d : records) {
        Json dev;
        dev["pci_address"] = d.address;
        dev["class"] = hex_text(d.base.device_class >> 8, 4);
        dev["vendor_id"] = hex_text(d.base.vendor_id, 4);
        dev["device_id"] = hex_text(d.base.device_id, 4);
        if (!d.driver.empty())
            dev["driver"] = d.driver;
        if (d.has_vendor_name)
            dev["vendor_name"] = d.vendor_name;
        if (d.has_device_name)
            dev["device_name"] = d.device_name;
        devices.push_back(dev);
    }
    return devices;
}

