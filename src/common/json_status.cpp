// SPDX-License-Identifier: MIT
// The status report's figures as members of the document.

#include "json_report.h"

#include <string.h>

#include "gpu_sysfs.h"
#include "jm_top.h"
#include "nvtop_facts.h"
#include "radeontop.h"
#include "sysfs_pcidev.h"

// Keeps the short local name while leaving the format to one shared function. The result is used
// both as "pci_address" and as the key for the amdgpu files.
static std::string pci_address(const pci_device &d)
{
    return pci_address_text(d);
}

namespace {

// An absent optional leaves the member out; a present one is written even if it is 0.
template <typename T> void put(Json &j, const char *key, const std::optional<T> &v)
{
    if (v)
        j[key] = *v;
}

Json nvidia_json()
{
    NvmlFacts f;
    nvtop_collect(&f);
    Json j;
    j["library"] = f.library;
    if (!f.failed.empty())
        j["error"] = json_error(f.failed, f.code, f.message);
    if (f.have_count)
        j["gpu_count"] = f.count;
    // Ends here when the count is unknown or 0, leaving the library name and whatever error was
    // noted.
    if (!f.have_count || f.count == 0)
        return j;
    if (!f.have_handle)
        j["error"] = json_error("nvmlDeviceGetHandleByIndex", nullptr, "no handle for device 0");
    if (f.have_name)
        j["gpu_name"] = f.name;
    // Refers into the local f, which outlives the table built from it. The fields are widened to
    // 64 bits so that one row type holds them all.
    const device_info &d = f.info;
    // The figures the text report prints, each only when NVML gave it.
    const struct {
        const char *key;
        int bit;
        uint64_t value;
    } figures[] = {
        {"gpu_clock_speed", gpu_clock_speed_valid, d.gpu_clock_speed},
        {"mem_clock_speed", mem_clock_speed_valid, d.mem_clock_speed},
        {"gpu_clock_speed_max", gpu_clock_speed_max_valid, d.gpu_clock_speed_max},
        {"mem_clock_speed_max", mem_clock_speed_max_valid, d.mem_clock_speed_max},
        {"gpu_util_rate", gpu_util_rate_valid, d.gpu_util_rate},
        {"mem_util_rate", mem_util_rate_valid, d.mem_util_rate},
        {"free_memory_bytes", free_memory_valid, d.free_memory},
        {"used_memory_bytes", used_memory_valid, d.used_memory},
        {"total_memory_bytes", total_memory_valid, d.total_memory},
        {"cur_pcie_link_gen", cur_pcie_link_gen_valid, d.cur_pcie_link_gen},
        {"cur_pcie_link_width", cur_pcie_link_width_valid, d.cur_pcie_link_width},
        {"pcie_tx", pcie_tx_valid, d.pcie_tx},
        {"pcie_rx", pcie_rx_valid, d.pcie_rx},
        {"fan_speed", fan_speed_valid, d.fan_speed},
        {"gpu_temp", gpu_temp_valid, d.gpu_temp},
        {"power_draw", power_draw_valid, d.power_draw},
        {"power_draw_max", power_draw_max_valid, d.power_draw_max},
        {"encoder_rate", encoder_rate_valid, d.encoder_rate},
        {"encoder_sampling", encoder_sampling_valid, d.encoder_sampling},
        {"decoder_rate", decoder_rate_valid, d.decoder_rate},
        {"decoder_sampling", decoder_sampling_valid, d.decoder_sampling},
    };
    // A figure of 0 with its bit set is a measurement and is written; one whose bit is clear is
    // skipped, whatever its field holds.
    for (const auto &fig : figures)
        if (IS_VALID(fig.bit, d.valid))
            j[fig.key] = fig.value;
    return j;
}

// The return of jm_status_text is 0 or an errno value, and that choice decides between "text" and
// "error".
Json jm_json()
{
    std::string text;
    const int err = jm_status_text(&text);
    Json j = Json::object();
    if (err)
        j["error"] = json_error("/proc/tarvio_0", err, strerror(err));
    else
        j["text"] = text;
    return j;
}

// May return an empty object, when no file gave a value; json_status tests for that before adding
// it.
Json amdgpu_json(const std::string &address)
{
    const AmdgpuSysfs a = amdgpu_sysfs(address, gpu_sysfs_pci_dir);
    Json j = Json::object();
    put(j, "gpu_busy_percent", a.gpu_busy_percent);
    put(j, "vram_used_bytes", a.vram_used);
    put(j, "vram_total_bytes", a.vram_total);
    put(j, "gtt_used_bytes", a.gtt_used);
    put(j, "gtt_total_bytes", a.gtt_total);
    return j;
}

// A block's share of the pass, worked out as the text report does.
double busy(uint32_t count)
{
    // The factor and the division are floating point, so 45 busy samples of 120 ticks give 37.5
    // and not 37.
    return (float)count * 100.0f / (float)radeon_ticks();
}

Json memory_json(uint64_t used, uint64_t total)
{
    Json m{{"used_bytes", used}, {"total_bytes", total}};
    // Guards the division; a memory size of 0 leaves the byte counts without a share.
    if (total)
        m["percent"] = (float)used * 100.0f / (float)total;
    return m;
}

// Only a failure to reach the registers sets *unreachable. Skipped sampling is noted for this
// device and lets the remaining ones be reported.
Json radeon_json(pci_dev_driver *d, bool *unreachable)
{
    RadeonFacts f;
    radeon_collect(d, &f);
    Json j = Json::object();
    if (!f.failure.empty()) {
        j["error"] = json_error("GPU registers", 1, f.failure);
        *unreachable = true;
        return j;
    }
    if (!f.sampled) {
        j["error"] = json_error("GPU registers", nullptr, "activity sampling skipped");
        return j;
    }
    // The report's order and labels; a block the family lacks is left out.
    const struct {
        const char *name;
        // Selects the same field in f.masks, where nonzero means that the block exists, and in
        // f.pass, where it is the number of busy samples.
        uint32_t bits_t::*field;
    } blocks[] = {
        {"gpu", &bits_t::gui}, {"ee", &bits_t::ee}, {"vgt", &bits_t::vgt}, {"ta", &bits_t::ta},
        {"tc", &bits_t::tc},   {"sx", &bits_t::sx}, {"sh", &bits_t::sh},   {"spi", &bits_t::spi},
        {"smx", &bits_t::smx}, {"cr", &bits_t::cr}, {"sc", &bits_t::sc},   {"pa", &bits_t::pa},
        {"db", &bits_t::db},   {"cb", &bits_t::cb},
    };
    Json b = Json::object();
    for (const auto &block : blocks)
        if (f.masks.*block.field)
            b[block.name] = busy(f.pass.*block.field);
    j["busy_percent"] = b;
    if (f.masks.vram)
        j["vram"] = memory_json(f.pass.vram, f.vramsize);
    if (f.masks.gtt)
        j["gtt"] = memory_json(f.pass.gtt, f.gttsize);
    return j;
}

} // namespace

// Takes its devices from the records given, without testing their class, so the caller chooses
// what is shown. *unreachable must be initialised by the caller, as it is tested before the first
// device.
Json json_status(const std::vector<PciDeviceRecord> &records, int (*pause)(useconds_t),
                 bool *unreachable)
{
    const size_t n = records.size();
    std::vector<pci_dev_driver> shown;
    std::vector<std::string> intel;
    for (const PciDeviceRecord &r : records) {
        pci_dev_driver d = pci_table_entry(r);
        shown.push_back(d);
        // One address per Intel record, in record order; next_intel below depends on both.
        if (d.base.vendor_id == 0x8086)
            intel.push_back(r.address);
    }
    // One window for every Intel device of the run.
    const I915Window window = i915_sample(intel, gpu_sysfs_pci_dir, pause);
    Json s;
    // The number of records passed in, so it also counts devices that the loop below leaves out.
    s["device_count"] = n;
    if (!intel.empty())
        s["window_ms"] = window.window_ms;
    Json devices = Json::array();
    size_t next_intel = 0;
    for (pci_dev_driver &d : shown) {
        // Stops after a device whose registers were out of reach; that device's own entry, with
        // the error, is already in the list.
        if (*unreachable)
            break;
        Json e;
        const std::string address = pci_address(d.base);
        e["pci_address"] = address;
        e["vendor_id"] = json_hex(d.base.vendor_id, 4);
        e["device_id"] = json_hex(d.base.device_id, 4);
        switch (d.base.vendor_id) {
        case 0x1002: {
            e["radeon"] = radeon_json(&d, unreachable);
            // A second source for the same card, read whether or not the registers answered.
            Json a = amdgpu_json(address);
            if (!a.empty())
                e["amdgpu"] = a;
            break;
        }
        case 0x0731: e["jm"] = jm_json(); break;
        case 0x10de: e["nvidia"] = nvidia_json(); break;
        case 0x8086: {
            // The index moves once for each Intel device, in step with the address list: for
            // records Intel, AMD, Intel the samples used are 0 and 1.
            const I915Status &st = window.devices[next_intel++];
            Json j = Json::object();
            if (!st.card.empty())
                j["card"] = st.card;
            put(j, "act_freq_mhz", st.act_freq_mhz);
            put(j, "cur_freq_mhz", st.cur_freq_mhz);
            put(j, "min_freq_mhz", st.min_freq_mhz);
            put(j, "max_freq_mhz", st.max_freq_mhz);
            put(j, "busy_percent", st.busy_percent);
            e["intel"] = j;
            break;
        }
        // Goes on to the next device before the push below, so a vendor without a case has no
        // entry.
        default: continue;
        }
        devices.push_back(e);
    }
    s["devices"] = devices;
    return s;
}
