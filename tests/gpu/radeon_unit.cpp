// SPDX-License-Identifier: MIT
// Radeon monitor pieces without hardware: chip families, status-bit layouts
// and the report's formatting.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gpu_amd/radeontop.h"

namespace {

// Checks a GPU monitor from chip lookup to printed report, with no board present. An id gives a
// family, the family selects the status masks, and counts taken under those masks become
// percentages of a 120-sample pass. The report tests fill in the counts directly, while the
// sampler test feeds register words through a mapped page and a replacement pause. They share the
// globals in gpu_amd, which keep their values from one test to the next, so each test sets the
// masks, flags and sizes it depends on before it reports.
struct FamilyRow {
    int value;
    const char *name;
    // How many of the 65536 possible 16-bit ids getfamily must map to this family.
    int ids;
};

// Device ids known per family.
const FamilyRow family_rows[] = {
    {1, "R600", 8},        {2, "RV610", 12},     {3, "RV630", 13},     {4, "RV670", 13},
    {5, "RV620", 11},      {6, "RV635", 9},      {7, "RS780", 7},      {8, "RS880", 6},
    {9, "RV770", 22},      {10, "RV730", 13},    {11, "RV710", 10},    {12, "RV740", 8},
    {13, "CEDAR", 12},     {14, "REDWOOD", 9},   {15, "JUNIPER", 10},  {16, "CYPRESS", 10},
    {17, "HEMLOCK", 2},    {18, "PALM", 9},      {19, "SUMO", 9},      {20, "SUMO2", 5},
    {21, "BARTS", 13},     {22, "TURKS", 26},    {23, "CAICOS", 15},   {24, "CAYMAN", 15},
    {25, "ARUBA", 37},     {26, "TAHITI", 13},   {27, "PITCAIRN", 13}, {28, "VERDE", 24},
    {29, "OLAND", 16},     {30, "HAINAN", 6},    {31, "BONAIRE", 11},  {32, "KABINI", 16},
    {33, "MULLINS", 16},   {34, "KAVERI", 22},   {35, "HAWAII", 12},   {36, "TOPAZ", 5},
    {37, "TONGA", 9},      {38, "FIJI", 2},      {39, "CARRIZO", 5},   {40, "STONEY", 1},
    {41, "POLARIS11", 9},  {42, "POLARIS10", 12}, {43, "POLARIS12", 8}, {44, "VEGA10", 9},
    {45, "RAVEN", 1},
};

TEST(RadeonFamily, IdCountsAndNamesPerFamily)
{
    std::map<int, int> counted;
    // Walking the whole id space also catches ids given to the wrong family: one row then counts
    // too many and another too few. A family no id maps to reads as 0, since the map creates
    // missing entries.
    for (unsigned id = 0; id <= 0xffff; id++)
        counted[getfamily(id)]++;

    int total = 0;
    for (const FamilyRow &row : family_rows) {
        EXPECT_EQ(counted[row.value], row.ids) << row.name;
        EXPECT_STREQ(family_str[row.value], row.name);
        total += row.ids;
    }
    EXPECT_EQ(total, 514);
    // The remaining 65022 ids must all be unknown, so an id mapped to a value outside the table is
    // caught here too.
    EXPECT_EQ(counted[UNKNOWN_CHIP], 0x10000 - 514);
    EXPECT_STREQ(family_str[UNKNOWN_CHIP], "UNKNOWN_CHIP");
    // The 45 rows plus UNKNOWN_CHIP; a family added without a row here breaks this count.
    EXPECT_EQ(RADEON_FAMILY_COUNT, 46);
}

TEST(RadeonFamily, LookupOfSingleIds)
{
    // 0x9404 lies between two R600 ids and is still unknown, so the lookup must not treat a family
    // as a continuous range. 0x16640 ends in the same 16 bits as BONAIRE's 0x6640.
    const struct {
        unsigned id;
        int family;
    } cases[] = {
        {0x6640, BONAIRE}, {0x6613, OLAND},   {0x15DD, RAVEN},     {0x98E4, STONEY},
        {0x9400, R600},    {0x940F, R600},    {0x9404, UNKNOWN_CHIP}, {0x6606, OLAND},
        {0x689C, HEMLOCK}, {0x9642, SUMO2},   {0x9640, SUMO},      {0x0000, UNKNOWN_CHIP},
        // Whole numbers, no masking to 16 bits.
        {0x16640, UNKNOWN_CHIP}, {0xffffffffu, UNKNOWN_CHIP},
    };
    for (const auto &c : cases)
        EXPECT_EQ(getfamily(c.id), c.family) << std::hex << c.id;
}

TEST(RadeonBits, LayoutPerFamilyKeepsMemoryFlags)
{
    struct Masks {
        // The initializers below are positional, so this order must match theirs. A mask of 0
        // means the layout has no such block.
        uint32_t ee, vgt, gui, ta, tc, sx, sh, spi, smx, sc, pa, db, cb, cr;
    };
    const Masks older = {1u << 10, 3u << 16, 1u << 31, 1u << 18, 1u << 19, 1u << 20, 1u << 21,
                         1u << 22, 1u << 23, 1u << 24, 1u << 25, 1u << 26, 1u << 30, 1u << 27};
    // Differs from the older layout in four places: ta moves from bit 18 to bit 14, and tc, smx
    // and cr become 0.
    const Masks newer = {1u << 10, 3u << 16, 1u << 31, 1u << 14, 0,        1u << 20, 1u << 21,
                         1u << 22, 0,        1u << 24, 1u << 25, 1u << 26, 1u << 30, 0};
    // RS880 and RV770 have neighbouring values, 8 and 9, and so pin the point where the layout
    // changes.
    const struct {
        int fam;
        const Masks *want;
    } cases[] = {{UNKNOWN_CHIP, &older}, {R600, &older}, {RS880, &older},
                 {RV770, &newer},        {BONAIRE, &newer}, {RAVEN, &newer}};

    for (const auto &c : cases) {
        SCOPED_TRACE(family_str[c.fam]);
        gpu_amd::bits = bits_t{};
        // Whatever was there before, the masks are set anew.
        memset(&gpu_amd::bits, 0xff, offsetof(bits_t, vram));
        // Opposite values in the two flags show that initbits neither clears nor sets them. The
        // fill above stops at vram, so it relies on the masks being declared before that field.
        gpu_amd::bits.vram = 1;
        gpu_amd::bits.gtt = 0;
        initbits(c.fam);
        const bits_t &b = gpu_amd::bits;
        const Masks &w = *c.want;
        EXPECT_EQ(b.ee, w.ee);
        EXPECT_EQ(b.vgt, w.vgt);
        EXPECT_EQ(b.gui, w.gui);
        EXPECT_EQ(b.ta, w.ta);
        EXPECT_EQ(b.tc, w.tc);
        EXPECT_EQ(b.sx, w.sx);
        EXPECT_EQ(b.sh, w.sh);
        EXPECT_EQ(b.spi, w.spi);
        EXPECT_EQ(b.smx, w.smx);
        EXPECT_EQ(b.sc, w.sc);
        EXPECT_EQ(b.pa, w.pa);
        EXPECT_EQ(b.db, w.db);
        EXPECT_EQ(b.cb, w.cb);
        EXPECT_EQ(b.cr, w.cr);
        EXPECT_EQ(b.vram, 1u);
        EXPECT_EQ(b.gtt, 0u);
    }
}

// The lines of a pass with these counts, under the masks and sizes the
// monitor state holds.
std::string report_of(const bits_t &counts)
{
    RadeonActivity a;
    // The masks decide which lines appear: a block whose mask is 0 gets no line, whatever its
    // count.
    a.masks = gpu_amd::bits;
    a.counts = counts;
    a.vramsize = gpu_amd::vramsize;
    a.gttsize = gpu_amd::gttsize;
    testing::internal::CaptureStdout();
    dump2data(a);
    return testing::internal::GetCapturedStdout();
}

TEST(RadeonReport, NewerLayoutWithMemoryFigures)
{
    initbits(RV770);
    gpu_amd::bits.vram = 1;
    gpu_amd::bits.gtt = 1;
    gpu_amd::vramsize = 256ull << 20;
    gpu_amd::gttsize = 1ull << 30;
    bits_t c{};
    // Counts are out of 120 samples: 120 gives 100.00%, 90 gives 75.00%, 1 gives 0.83% and 119
    // gives 99.17%.
    c.gui = 120;
    c.ee = 1;
    c.vgt = 90;
    c.ta = 60;
    c.sx = 119;
    c.tc = c.smx = c.cr = 120; // no such blocks in this layout
    // 64 of 256 MiB is 25.00%, and 100 of 1024 MiB is 9.765625%, printed as 9.77%.
    c.vram = 64ull << 20;
    c.gtt = 100ull << 20;
    EXPECT_EQ(report_of(c), "gpu  100.00% \t(Graphics pipe),\n "
                            "ee   0.83% \t(Event Engine ),\n "
                            "vgt  75.00% \t(Vertex Grouper + Tesselator),\n "
                            "ta   50.00% \t(Texture Addresser),\n "
                            "sx   99.17% \t(Shader Export),\n "
                            "sh   0.00% \t(Sequencer Instruction Cache),\n "
                            "spi  0.00% \t(Shader Interpolator),\n "
                            "sc   0.00% \t(Scan Converter),\n "
                            "pa   0.00% \t(Primitive Assembly),\n "
                            "db   0.00% \t(Depth Block),\n "
                            "cb   0.00% \t(Color Block),\n"
                            "vram  25.00% \t(VRAM) 64.00mb,\n"
                            "gtt   9.77% \t(GTT) 100.00mb ,\n");
}

TEST(RadeonReport, OlderLayoutWithoutMemoryFigures)
{
    initbits(RS880);
    gpu_amd::bits.vram = 0;
    gpu_amd::bits.gtt = 0;
    bits_t c{};
    c.tc = 2;
    c.smx = 3;
    c.cr = 120;
    c.sc = 6;
    c.cb = 119;
    c.vram = 1ull << 20; // not shown: usage cannot be reported
    // With its flag at 0, each memory line shrinks to a bare newline, hence the two at the end.
    EXPECT_EQ(report_of(c), "gpu  0.00% \t(Graphics pipe),\n "
                            "ee   0.00% \t(Event Engine ),\n "
                            "vgt  0.00% \t(Vertex Grouper + Tesselator),\n "
                            "ta   0.00% \t(Texture Addresser),\n "
                            "tc   1.67% \t(Texture Cache),\n "
                            "sx   0.00% \t(Shader Export),\n "
                            "sh   0.00% \t(Sequencer Instruction Cache),\n "
                            "spi  0.00% \t(Shader Interpolator),\n "
                            "smx  2.50% \t(Shader Memory Exchange),\n "
                            "cr   100.00% \t(Clip Rectangle),\n "
                            "sc   5.00% \t(Scan Converter),\n "
                            "pa   0.00% \t(Primitive Assembly),\n "
                            "db   0.00% \t(Depth Block),\n "
                            "cb   99.17% \t(Color Block),\n"
                            "\n"
                            "\n");
}

TEST(RadeonReport, VramLineWithoutGttLine)
{
    initbits(BONAIRE);
    gpu_amd::bits.vram = 1;
    gpu_amd::bits.gtt = 0;
    gpu_amd::vramsize = 2ull << 30;
    bits_t c{};
    // 1536 of 2048 MiB, so 75.00%.
    c.vram = 3ull << 29; // 1.5 GiB
    std::string out = report_of(c);
    const std::string tail = " \t(Color Block),\n"
                             "vram  75.00% \t(VRAM) 1536.00mb,\n"
                             "\n";
    // Without this check a shorter output would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// The sampler through its pause: the register word the next sample reads
// changes after each pause, as a busy board's would.
std::vector<useconds_t> pauses;
// Must point into the mapped page before the first pause, because counting_pause writes through
// it.
volatile uint32_t *grbm_word;

// n is the number of pauses already made, which is also the index of the next sample. Samples 0 to
// 359 fill the first three passes and 360 to 479 the fourth.
uint32_t grbm_for_sample(size_t n)
{
    if (n < 3 * 120)
        return 1u << 14; // texture addresser, busy before the reported pass only
    size_t k = n - 3 * 120;
    uint32_t v = 1u << 31;    // graphics pipe, every sample
    // Only sample 360 has this bit. A reported pass starting one sample late would show ee at
    // 0.00%, and one starting early would take in sample 359 and show ta at 0.83%.
    if (k == 0)
        v |= 1u << 10;        // event engine, one sample
    // One of the two bits in the vgt mask, so either bit alone must count as busy.
    if (k < 90)
        v |= 1u << 16;        // vertex grouper, 90 samples
    if (k < 119)
        v |= 1u << 20;        // shader export, 119 samples
    return v;
}

int counting_pause(useconds_t us)
{
    // Recorded before the word is written, so that the size is already the next sample's index:
    // the first pause prepares sample 1.
    pauses.push_back(us);
    *grbm_word = grbm_for_sample(pauses.size());
    return 0;
}

TEST(RadeonSampler, FourPassesReportTheLast)
{
    void *page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // The page stands for the register window, so the word sits at the status register's offset
    // from the window's start.
    grbm_word = (volatile uint32_t *)((uint8_t *)page + (GRBM_STATUS - GRBM_WINDOW_START));
    *grbm_word = grbm_for_sample(0);
    gpu_amd::area = (const volatile uint8_t *)page;
    gpu_amd::use_ioctl = 0;
    gpu_amd::drm_name[0] = '\0'; // no memory usage to read
    initbits(RV770);
    // initbits leaves these flags alone, and an earlier test may have left them at 1.
    gpu_amd::bits.vram = 0;
    gpu_amd::bits.gtt = 0;
    // The register word depends on this vector's length, so leftovers from a repeated run would
    // shift every sample.
    pauses.clear();

    testing::internal::CaptureStdout();
    const RadeonActivity activity = radeon_sample(counting_pause);
    // Sampling prints nothing; the lines come from the pass it returns.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    dump2data(activity);
    std::string out = testing::internal::GetCapturedStdout();

    // Four passes of 120 pauses; 120 times 8333 microseconds is 999960, just under a second per
    // pass.
    EXPECT_EQ(pauses, std::vector<useconds_t>(4 * 120, 8333));
    EXPECT_EQ(out, "gpu  100.00% \t(Graphics pipe),\n "
                   "ee   0.83% \t(Event Engine ),\n "
                   "vgt  75.00% \t(Vertex Grouper + Tesselator),\n "
                   "ta   0.00% \t(Texture Addresser),\n "
                   "sx   99.17% \t(Shader Export),\n "
                   "sh   0.00% \t(Sequencer Instruction Cache),\n "
                   "spi  0.00% \t(Shader Interpolator),\n "
                   "sc   0.00% \t(Scan Converter),\n "
                   "pa   0.00% \t(Primitive Assembly),\n "
                   "db   0.00% \t(Depth Block),\n "
                   "cb   0.00% \t(Color Block),\n"
                   "\n"
                   "\n");
    // The window is released once the sampling is done.
    EXPECT_EQ(gpu_amd::area, nullptr);
}

} // namespace
