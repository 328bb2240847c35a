// SPDX-License-Identifier: MIT
/*
 * A VDPAU driver that answers from a description file, for tests without a
 * GPU. libvdpau loads it as libvdpau_fake.so.1 when VDPAU_DRIVER=fake and
 * VDPAU_DRIVER_PATH names this directory (under any X server, e.g. Xvfb).
 *
 * Environment:
 *   TARVIO_FAKE_VDPAU      path of the description file (none: a device that
 *                          supports nothing)
 *   TARVIO_FAKE_VDPAU_LOG  optional; "create" and "destroy" are appended to
 *                          this file, one line per device created/destroyed
 *   TARVIO_FAKE_VDPAU_CALLS  optional; one line per call into the driver is
 *                          appended to this file: "create" for the device
 *                          creation, "GetProcAddress NAME" for a lookup, and
 *                          the NAME of every other entry point called
 *
 * Description file: one directive per line; blank lines and lines starting
 * with '#' are ignored; numbers are decimal or 0x-hexadecimal VDPAU values.
 *   api_version N                    GetApiVersion answer (default 1)
 *   information_string TEXT          GetInformationString answer (rest of line)
 *   fail_create                      device creation fails
 *   reenter_devices                  device creation first asks the decoder
 *                                    library's per-device interface about
 *                                    every device (tarvio_decoders) and
 *                                    appends "ReenterDevices -> CODE COUNT"
 *                                    to the log (CODE -1000 when no library
 *                                    offers it)
 *   unfetchable NAME                 GetProcAddress fails for this entry point;
 *                                    NAME is the VDPAU function name without
 *                                    the Vdp prefix (DecoderQueryCapabilities)
 *   fail NAME                        that query function returns
 *                                    VDP_STATUS_ERROR for every call
 *   fail_nth N                       the Nth call into the driver (counted
 *                                    from 1 over the process, as the calls
 *                                    log lists them) fails with
 *                                    VDP_STATUS_ERROR and writes no result
 *   fail_dirty NAME                  the same, but the call first fills its
 *                                    results as a careless driver might:
 *                                    "supported", 7777 for every number,
 *                                    "stale" for a text
 *   decoder PROFILE LEVEL MACROBLOCKS WIDTH HEIGHT
 *                                    decoder profile supported with limits
 *   decoder_fail PROFILE             DecoderQueryCapabilities fails for it
 *   video_surface CHROMA WIDTH HEIGHT
 *   video_surface_ycbcr CHROMA FORMAT        get/put bits supported
 *   output_surface RGBA WIDTH HEIGHT
 *   output_native RGBA                       get/put bits native supported
 *   output_ycbcr RGBA YCBCR_FORMAT
 *   output_indexed RGBA INDEXED_FORMAT       (any colour table format)
 *   bitmap_surface RGBA WIDTH HEIGHT
 *   mixer_feature FEATURE
 *   mixer_parameter PARAMETER [MIN MAX]
 *   mixer_attribute ATTRIBUTE [MIN MAX]
 *                                    MIN and MAX are written as 32-bit words:
 *                                    a value with a '.' as a float, any other
 *                                    as an integer; without them the range
 *                                    query fails
 * Everything not described is answered "not supported" (with success).
 * Entry points that are not queries are fetchable but return
 * VDP_STATUS_NO_IMPLEMENTATION.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vdpau/vdpau.h>
#include <vdpau/vdpau_x11.h>

#include "fake.h"

// The entry points, apart from the creation function, are static and reach callers as pointers.
// vdp_imp_device_create_x11 must stay visible to the loader, even in a build that hides symbols by
// default.
#define EXPORT __attribute__((visibility("default")))
// Room in each list of the description; add() drops further directives of that kind without a
// message.
#define MAX_ITEMS 128

// One directive of the description, split into the numbers a query is matched against and the
// numbers it is answered with.
struct item {
    // Directives with a single key leave key[1] at 0, and lookups in their lists pass 0 as the
    // second key to match that.
    uint32_t key[2];
    // Four is what "decoder" needs, the directive with the most values: level, macroblocks, width
    // and height.
    uint32_t val[4];
    // How many values the line gave. range() needs it to tell a mixer line with MIN and MAX (2)
    // from one without them (0), since missing values also read as 0.
    int nval;
};

// Items in file order, of which the first n are in use.
struct list {
    struct item items[MAX_ITEMS];
    int n;
};

// The parsed description. There is one for the whole process, rebuilt at each device creation, so
// devices that exist at the same time all answer from the one loaded last.
struct desc {
    uint32_t api_version;
    // get_information_string() hands out a pointer to this buffer. Longer texts are cut to 511
    // characters.
    char info[512];
    int fail_create;
    int reenter_devices;
    // The id arrays hold 80 entries, the limit written into add_id(); change them together.
    uint32_t unfetchable[80];
    int n_unfetchable;
    uint32_t failing[80];
    int n_failing;
    uint32_t dirty[80];
    int n_dirty;
    struct list decoder, decoder_fail, video_surface, video_ycbcr, output_surface, output_native,
        output_ycbcr, output_indexed, bitmap_surface, mixer_feature, mixer_parameter,
        mixer_attribute;
};

static struct desc g;
static int live_devices;
static struct fake_calls calls; /* over the process, whatever the description */
// Handles count up from 1 and are not reused after a destroy. They only tell devices apart for the
// caller: no entry point looks its device up.
static VdpDevice next_device = 1;

// Used in three ways: to name a call in the log, to turn the NAME of a directive into an id, and
// to decide which ids can be fetched although they have no implementation here. An entry point
// missing from this table is logged as "unknown" and cannot be named in a description.
static const struct {
    const char *name;
    VdpFuncId id;
} functions[] = {
    {"GetErrorString", VDP_FUNC_ID_GET_ERROR_STRING},
    {"GetProcAddress", VDP_FUNC_ID_GET_PROC_ADDRESS},
    {"GetApiVersion", VDP_FUNC_ID_GET_API_VERSION},
    {"GetInformationString", VDP_FUNC_ID_GET_INFORMATION_STRING},
    {"DeviceDestroy", VDP_FUNC_ID_DEVICE_DESTROY},
    {"GenerateCSCMatrix", VDP_FUNC_ID_GENERATE_CSC_MATRIX},
    {"VideoSurfaceQueryCapabilities", VDP_FUNC_ID_VIDEO_SURFACE_QUERY_CAPABILITIES},
    {"VideoSurfaceQueryGetPutBitsYCbCrCapabilities",
     VDP_FUNC_ID_VIDEO_SURFACE_QUERY_GET_PUT_BITS_Y_CB_CR_CAPABILITIES},
    {"VideoSurfaceCreate", VDP_FUNC_ID_VIDEO_SURFACE_CREATE},
    {"VideoSurfaceDestroy", VDP_FUNC_ID_VIDEO_SURFACE_DESTROY},
    {"VideoSurfaceGetParameters", VDP_FUNC_ID_VIDEO_SURFACE_GET_PARAMETERS},
    {"VideoSurfaceGetBitsYCbCr", VDP_FUNC_ID_VIDEO_SURFACE_GET_BITS_Y_CB_CR},
    {"VideoSurfacePutBitsYCbCr", VDP_FUNC_ID_VIDEO_SURFACE_PUT_BITS_Y_CB_CR},
    {"OutputSurfaceQueryCapabilities", VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_CAPABILITIES},
    {"OutputSurfaceQueryGetPutBitsNativeCapabilities",
     VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_GET_PUT_BITS_NATIVE_CAPABILITIES},
    {"OutputSurfaceQueryPutBitsIndexedCapabilities",
     VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_PUT_BITS_INDEXED_CAPABILITIES},
    {"OutputSurfaceQueryPutBitsYCbCrCapabilities",
     VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_PUT_BITS_Y_CB_CR_CAPABILITIES},
    {"OutputSurfaceCreate", VDP_FUNC_ID_OUTPUT_SURFACE_CREATE},
    {"OutputSurfaceDestroy", VDP_FUNC_ID_OUTPUT_SURFACE_DESTROY},
    {"OutputSurfaceGetParameters", VDP_FUNC_ID_OUTPUT_SURFACE_GET_PARAMETERS},
    {"OutputSurfaceGetBitsNative", VDP_FUNC_ID_OUTPUT_SURFACE_GET_BITS_NATIVE},
    {"OutputSurfacePutBitsNative", VDP_FUNC_ID_OUTPUT_SURFACE_PUT_BITS_NATIVE},
    {"OutputSurfacePutBitsIndexed", VDP_FUNC_ID_OUTPUT_SURFACE_PUT_BITS_INDEXED},
    {"OutputSurfacePutBitsYCbCr", VDP_FUNC_ID_OUTPUT_SURFACE_PUT_BITS_Y_CB_CR},
    {"BitmapSurfaceQueryCapabilities", VDP_FUNC_ID_BITMAP_SURFACE_QUERY_CAPABILITIES},
    {"BitmapSurfaceCreate", VDP_FUNC_ID_BITMAP_SURFACE_CREATE},
    {"BitmapSurfaceDestroy", VDP_FUNC_ID_BITMAP_SURFACE_DESTROY},
    {"BitmapSurfaceGetParameters", VDP_FUNC_ID_BITMAP_SURFACE_GET_PARAMETERS},
    {"BitmapSurfacePutBitsNative", VDP_FUNC_ID_BITMAP_SURFACE_PUT_BITS_NATIVE},
    {"OutputSurfaceRenderOutputSurface", VDP_FUNC_ID_OUTPUT_SURFACE_RENDER_OUTPUT_SURFACE},
    {"OutputSurfaceRenderBitmapSurface", VDP_FUNC_ID_OUTPUT_SURFACE_RENDER_BITMAP_SURFACE},
    {"DecoderQueryCapabilities", VDP_FUNC_ID_DECODER_QUERY_CAPABILITIES},
    {"DecoderCreate", VDP_FUNC_ID_DECODER_CREATE},
    {"DecoderDestroy", VDP_FUNC_ID_DECODER_DESTROY},
    {"DecoderGetParameters", VDP_FUNC_ID_DECODER_GET_PARAMETERS},
    {"DecoderRender", VDP_FUNC_ID_DECODER_RENDER},
    {"VideoMixerQueryFeatureSupport", VDP_FUNC_ID_VIDEO_MIXER_QUERY_FEATURE_SUPPORT},
    {"VideoMixerQueryParameterSupport", VDP_FUNC_ID_VIDEO_MIXER_QUERY_PARAMETER_SUPPORT},
    {"VideoMixerQueryAttributeSupport", VDP_FUNC_ID_VIDEO_MIXER_QUERY_ATTRIBUTE_SUPPORT},
    {"VideoMixerQueryParameterValueRange", VDP_FUNC_ID_VIDEO_MIXER_QUERY_PARAMETER_VALUE_RANGE},
    {"VideoMixerQueryAttributeValueRange", VDP_FUNC_ID_VIDEO_MIXER_QUERY_ATTRIBUTE_VALUE_RANGE},
    {"VideoMixerCreate", VDP_FUNC_ID_VIDEO_MIXER_CREATE},
    {"VideoMixerSetFeatureEnables", VDP_FUNC_ID_VIDEO_MIXER_SET_FEATURE_ENABLES},
    {"VideoMixerSetAttributeValues", VDP_FUNC_ID_VIDEO_MIXER_SET_ATTRIBUTE_VALUES},
    {"VideoMixerGetFeatureSupport", VDP_FUNC_ID_VIDEO_MIXER_GET_FEATURE_SUPPORT},
    {"VideoMixerGetFeatureEnables", VDP_FUNC_ID_VIDEO_MIXER_GET_FEATURE_ENABLES},
    {"VideoMixerGetParameterValues", VDP_FUNC_ID_VIDEO_MIXER_GET_PARAMETER_VALUES},
    {"VideoMixerGetAttributeValues", VDP_FUNC_ID_VIDEO_MIXER_GET_ATTRIBUTE_VALUES},
    {"VideoMixerDestroy", VDP_FUNC_ID_VIDEO_MIXER_DESTROY},
    {"VideoMixerRender", VDP_FUNC_ID_VIDEO_MIXER_RENDER},
    {"PresentationQueueTargetDestroy", VDP_FUNC_ID_PRESENTATION_QUEUE_TARGET_DESTROY},
    {"PresentationQueueCreate", VDP_FUNC_ID_PRESENTATION_QUEUE_CREATE},
    {"PresentationQueueDestroy", VDP_FUNC_ID_PRESENTATION_QUEUE_DESTROY},
    {"PresentationQueueSetBackgroundColor", VDP_FUNC_ID_PRESENTATION_QUEUE_SET_BACKGROUND_COLOR},
    {"PresentationQueueGetBackgroundColor", VDP_FUNC_ID_PRESENTATION_QUEUE_GET_BACKGROUND_COLOR},
    {"PresentationQueueGetTime", VDP_FUNC_ID_PRESENTATION_QUEUE_GET_TIME},
    {"PresentationQueueDisplay", VDP_FUNC_ID_PRESENTATION_QUEUE_DISPLAY},
    {"PresentationQueueBlockUntilSurfaceIdle",
     VDP_FUNC_ID_PRESENTATION_QUEUE_BLOCK_UNTIL_SURFACE_IDLE},
    {"PresentationQueueQuerySurfaceStatus", VDP_FUNC_ID_PRESENTATION_QUEUE_QUERY_SURFACE_STATUS},
    {"PreemptionCallbackRegister", VDP_FUNC_ID_PREEMPTION_CALLBACK_REGISTER},
    {"PresentationQueueTargetCreateX11", VDP_FUNC_ID_PRESENTATION_QUEUE_TARGET_CREATE_X11},
};
#define N_FUNCTIONS (sizeof functions / sizeof functions[0])

// Gives a string for any id, so callers can log the result without a check.
static const char *function_name(VdpFuncId id)
{
    for (size_t i = 0; i < N_FUNCTIONS; i++)
        if (functions[i].id == id)
            return functions[i].name;
    // A lookup of an id outside the table is thus logged as "GetProcAddress unknown".
    return "unknown";
}

/* Logs one call into the driver; 1 when the description makes it fail. */
static int fails(const char *what, const char *arg)
{
    // The separating space is written only with an argument: "create" alone, but "GetProcAddress
    // DecoderCreate". Logging and counting sit together so that line N of the calls log is the
    // call that fail_nth N refers to; an entry point that did one without the other would shift
    // the numbers.
    fake_log_env("TARVIO_FAKE_VDPAU_CALLS", "%s%s%s", what, arg ? " " : "", arg ? arg : "");
    return fake_calls_count(&calls);
}

// Entry points call this first, before any other reason to fail, so that a call which ends in an
// error is still logged and counted. Call it once per entry, as each use advances the count.
static int fails_id(VdpFuncId id) { return fails(function_name(id), NULL); }

// Turns the NAME of a directive into its id. Returns 1 and sets *id on success; on 0, *id is left
// as it was and must not be read.
static int function_id(const char *name, uint32_t *id)
{
    for (size_t i = 0; i < N_FUNCTIONS; i++) {
        if (strcmp(functions[i].name, name) == 0) {
            *id = functions[i].id;
            return 1;
        }
    }
    // The caller's chain of directives then finds no match either, so a misspelt name gives this
    // message and "cannot read line" after it.
    fprintf(stderr, "fake vdpau: unknown function %s\n", name);
    return 0;
}

// Membership test over the first n ids; an empty list contains nothing.
static int in(const uint32_t *ids, int n, uint32_t id)
{
    for (int i = 0; i < n; i++)
        if (ids[i] == id)
            return 1;
    return 0;
}

// Tells whether the description makes this function fail on every call. Unlike fails(), which
// picks out a single call by its number, it has no side effects and may be asked repeatedly.
static int failing(VdpFuncId id) { return in(g.failing, g.n_failing, id); }
// Tells whether a failing call should fill its results first. It does not cause a failure itself,
// so entry points ask it only once they have decided to fail.
static int dirty(VdpFuncId id) { return in(g.dirty, g.n_dirty, id); }

// Converts a MIN, MAX or limit to the 32-bit word handed to the caller. The spelling picks the
// type: "1.0" becomes the float bits 0x3f800000, while "1" becomes the integer 1. A float range
// must therefore be written with a '.' even for whole numbers.
static uint32_t word(const char *s)
{
    if (strchr(s, '.')) {
        float f = strtof(s, NULL);
        uint32_t w;
        // Copies the bits of the float; a cast would convert the value and turn 0.5 into 0.
        memcpy(&w, &f, sizeof w);
        return w;
    }
    // The wider type takes both negative numbers and the full unsigned range: "-1" and
    // "0xffffffff" give the same word. Base 0 accepts decimal and 0x forms, and reads a leading 0
    // as octal.
    return (uint32_t)strtoll(s, NULL, 0);
}

/* Adds an item with nkey keys and the remaining arguments as values. */
static void add(struct list *l, char **args, int nargs, int nkey)
{
    if (l->n >= MAX_ITEMS)
        return;
    struct item *it = &l->items[l->n++];
    // Clears key[1] and nval as well, which single-key lookups and range() depend on.
    memset(it, 0, sizeof *it);
    for (int i = 0; i < nargs; i++) {
        // Keys are read as plain integers, since they are VDPAU ids; only values may be floats.
        // With nkey 1, "decoder 7 41 8160 1920 1088" gives key {7, 0}, val {41, 8160, 1920, 1088}
        // and nval 4.
        if (i < nkey)
            it->key[i] = (uint32_t)strtoul(args[i], NULL, 0);
        else if (it->nval < 4)
            it->val[it->nval++] = word(args[i]);
    }
}

// Both keys must match; for lists with one key, pass 0 as b. The first match wins, so a repeated
// directive with the same key does not override the earlier one. Returns NULL when nothing
// matches, which the queries take as "not supported".
static struct item *find(struct list *l, uint32_t a, uint32_t b)
{
    for (int i = 0; i < l->n; i++)
        if (l->items[i].key[0] == a && l->items[i].key[1] == b)
            return &l->items[i];
    return NULL;
}

static void add_id(uint32_t *ids, int *n, uint32_t id)
{
    // Ids beyond the 80 that the arrays in struct desc can hold are dropped. Duplicates are
    // stored, which does not change what in() answers.
    if (*n < 80)
        ids[(*n)++] = id;
}

// Rebuilds the description from the file named in the environment. It runs at every device
// creation, so a test can change the file between two devices of one process.
static void load_description(void)
{
    // Drops everything the previous description set; otherwise its lists would add up with the new
    // ones. The count of calls lives outside g and so survives.
    memset(&g, 0, sizeof g);
    g.api_version = 1;
    snprintf(g.info, sizeof g.info, "%s", "tarvio fake VDPAU driver");
    // Not covered by the memset above. Without this, a fail_nth of the previous description would
    // still apply under a new one that has none.
    calls.fail_nth = 0;
    struct fake_desc d;
    fake_desc_open(&d, "TARVIO_FAKE_VDPAU", "fake vdpau");
    while (fake_desc_next(&d)) {
        // Handled before the line is split, because its value is the whole text with its spaces.
        if (strcmp(d.key, "information_string") == 0) {
            snprintf(g.info, sizeof g.info, "%s", d.text);
            continue;
        }
        // Directives that fake_calls_directive() recognises end here; fail_nth has no branch in
        // the chain below.
        if (fake_calls_directive(&calls, &d) > 0)
            continue;
        // No directive takes more than 5 arguments, so the spare slots make surplus ones visible:
        // "decoder" with 6 numbers gives nargs 6 and is reported, not cut down to a valid line.
        char *args[7];
        int nargs = 0;
        char *save = NULL;
        // strtok_r cuts d.rest in place and args point into it, so they hold for this line only.
        // add() keeps the converted numbers, not the pointers.
        for (char *t = strtok_r(d.rest, " \t", &save); t && nargs < 7; t = strtok_r(NULL, " \t", &save))
            args[nargs++] = t;
        const char *k = d.key;
        // Set only where function_id() returned 1; the && in each condition keeps it from being
        // used otherwise.
        uint32_t id;
        // The argument count is part of each match, so a known directive with the wrong count
        // falls through to the message at the end. To add a directive, test its count too, and
        // give add() the number of leading arguments that are keys: 1 for a plain id, 2 for a
        // pair.
        if (strcmp(k, "api_version") == 0 && nargs == 1)
            g.api_version = (uint32_t)strtoul(args[0], NULL, 0);
        else if (strcmp(k, "fail_create") == 0)
            g.fail_create = 1;
        else if (strcmp(k, "reenter_devices") == 0)
            g.reenter_devices = 1;
        else if (strcmp(k, "unfetchable") == 0 && nargs == 1 && function_id(args[0], &id))
            add_id(g.unfetchable, &g.n_unfetchable, id);
        else if (strcmp(k, "fail") == 0 && nargs == 1 && function_id(args[0], &id))
            add_id(g.failing, &g.n_failing, id);
        else if (strcmp(k, "fail_dirty") == 0 && nargs == 1 && function_id(args[0], &id)) {
            // Both lists are needed: dirty() is asked only inside the failure branch, so an id in
            // the dirty list alone would be answered normally.
            add_id(g.failing, &g.n_failing, id);
            add_id(g.dirty, &g.n_dirty, id);
        }
        else if (strcmp(k, "decoder") == 0 && nargs == 5)
            add(&g.decoder, args, nargs, 1);
        else if (strcmp(k, "decoder_fail") == 0 && nargs == 1)
            add(&g.decoder_fail, args, nargs, 1);
        else if (strcmp(k, "video_surface") == 0 && nargs == 3)
            add(&g.video_surface, args, nargs, 1);
        else if (strcmp(k, "video_surface_ycbcr") == 0 && nargs == 2)
            add(&g.video_ycbcr, args, nargs, 2);
        else if (strcmp(k, "output_surface") == 0 && nargs == 3)
            add(&g.output_surface, args, nargs, 1);
        else if (strcmp(k, "output_native") == 0 && nargs == 1)
            add(&g.output_native, args, nargs, 1);
        else if (strcmp(k, "output_ycbcr") == 0 && nargs == 2)
            add(&g.output_ycbcr, args, nargs, 2);
        else if (strcmp(k, "output_indexed") == 0 && nargs == 2)
            add(&g.output_indexed, args, nargs, 2);
        else if (strcmp(k, "bitmap_surface") == 0 && nargs == 3)
            add(&g.bitmap_surface, args, nargs, 1);
        else if (strcmp(k, "mixer_feature") == 0 && nargs == 1)
            add(&g.mixer_feature, args, nargs, 1);
        else if (strcmp(k, "mixer_parameter") == 0 && (nargs == 1 || nargs == 3))
            add(&g.mixer_parameter, args, nargs, 1);
        else if (strcmp(k, "mixer_attribute") == 0 && (nargs == 1 || nargs == 3))
            add(&g.mixer_attribute, args, nargs, 1);
        else
            fprintf(stderr, "fake vdpau: cannot read line: %s\n", k);
    }
}

/* ---- entry points ---- */

static const char *get_error_string(VdpStatus status)
{
    // Does not go through fails(), so a call to it neither shows in the calls log nor moves the
    // count for fail_nth.
    return status == VDP_STATUS_OK ? "no error" : "fake error";
}

// Shows the order the queries share: log and count the call, then fail if the description says so,
// then answer. A failure by call number leaves the result untouched; a failure by name may
// overwrite it first.
static VdpStatus get_api_version(uint32_t *api_version)
{
    if (fails_id(VDP_FUNC_ID_GET_API_VERSION))
        return VDP_STATUS_ERROR;
    if (failing(VDP_FUNC_ID_GET_API_VERSION)) {
        // The value is written although the call fails, so that a caller which uses results
        // without looking at the status ends up with a recognisable 7777.
        if (dirty(VDP_FUNC_ID_GET_API_VERSION))
            *api_version = 7777;
        return VDP_STATUS_ERROR;
    }
    *api_version = g.api_version;
    return VDP_STATUS_OK;
}

// Gives out a pointer to g.info rather than a copy: the caller must not free it, and its text
// changes when the next device creation loads a description.
static VdpStatus get_information_string(const char **information_string)
{
    if (fails_id(VDP_FUNC_ID_GET_INFORMATION_STRING))
        return VDP_STATUS_ERROR;
    if (failing(VDP_FUNC_ID_GET_INFORMATION_STRING)) {
        if (dirty(VDP_FUNC_ID_GET_INFORMATION_STRING))
            *information_string = "stale";
        return VDP_STATUS_ERROR;
    }
    *information_string = g.info;
    return VDP_STATUS_OK;
}

// Accepts any handle, as the driver keeps no record per device.
static VdpStatus device_destroy(VdpDevice device)
{
    (void)device;
    // When fail_nth hits this call, the device stays counted as live and no "destroy" is logged,
    // as for a device that was not destroyed.
    if (fails_id(VDP_FUNC_ID_DEVICE_DESTROY))
        return VDP_STATUS_ERROR;
    // Keeps the count from going below 0 when there are more destroys than creations.
    if (live_devices > 0)
        live_devices--;
    fake_log_env("TARVIO_FAKE_VDPAU_LOG", "destroy");
    return VDP_STATUS_OK;
}

/* Answers a "supported, width, height" query from a list keyed by a (and b). */
static VdpStatus caps2(VdpFuncId fn, struct list *l, uint32_t a, VdpBool *supported,
                       uint32_t *w, uint32_t *h)
{
    if (fails_id(fn))
        return VDP_STATUS_ERROR;
    if (failing(fn)) {
        if (dirty(fn)) {
            *supported = 1;
            *w = *h = 7777;
        }
        return VDP_STATUS_ERROR;
    }
    // An unlisted key is a successful answer of 0, 0, 0. With only "video_surface 0 4096 2304" in
    // the file, asking for chroma type 0 gives 1, 4096, 2304 and asking for type 1 gives 0, 0, 0.
    struct item *it = find(l, a, 0);
    *supported = it != NULL;
    *w = it ? it->val[0] : 0;
    *h = it ? it->val[1] : 0;
    return VDP_STATUS_OK;
}

// Answers a yes/no query: supported means that the list has an item with these keys. Values on the
// item do not matter, so a mixer parameter counts as supported with or without its range.
static VdpStatus flag(VdpFuncId fn, struct list *l, uint32_t a, uint32_t b, VdpBool *supported)
{
    if (fails_id(fn))
        return VDP_STATUS_ERROR;
    if (failing(fn)) {
        if (dirty(fn))
            *supported = 1;
        return VDP_STATUS_ERROR;
    }
    *supported = find(l, a, b) != NULL;
    return VDP_STATUS_OK;
}

// Like the other queries, ignores the device, since all devices share one description.
static VdpStatus video_surface_caps(VdpDevice d, VdpChromaType chroma, VdpBool *supported,
                                    uint32_t *w, uint32_t *h)
{
    (void)d;
    return caps2(VDP_FUNC_ID_VIDEO_SURFACE_QUERY_CAPABILITIES, &g.video_surface, chroma, supported,
                 w, h);
}

// The pair has to be listed as such; a video_surface line for the same chroma type does not imply
// any format.
static VdpStatus video_surface_ycbcr_caps(VdpDevice d, VdpChromaType chroma,
                                          VdpYCbCrFormat format, VdpBool *supported)
{
    (void)d;
    return flag(VDP_FUNC_ID_VIDEO_SURFACE_QUERY_GET_PUT_BITS_Y_CB_CR_CAPABILITIES, &g.video_ycbcr,
                chroma, format, supported);
}

static VdpStatus output_surface_caps(VdpDevice d, VdpRGBAFormat format, VdpBool *supported,
                                     uint32_t *w, uint32_t *h)
{
    (void)d;
    return caps2(VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_CAPABILITIES, &g.output_surface, format,
                 supported, w, h);
}

// The list has one key, hence the 0 for the second.
static VdpStatus output_native_caps(VdpDevice d, VdpRGBAFormat format, VdpBool *supported)
{
    (void)d;
    return flag(VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_GET_PUT_BITS_NATIVE_CAPABILITIES,
                &g.output_native, format, 0, supported);
}

// The colour table format is left out of the match, so one output_indexed line answers for all of
// them.
static VdpStatus output_indexed_caps(VdpDevice d, VdpRGBAFormat format, VdpIndexedFormat indexed,
                                     VdpColorTableFormat table, VdpBool *supported)
{
    (void)d;
    (void)table;
    return flag(VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_PUT_BITS_INDEXED_CAPABILITIES, &g.output_indexed,
                format, indexed, supported);
}

// The keys go in the order of the directive, RGBA format first; swapped, the pairs in the file
// would not be found.
static VdpStatus output_ycbcr_caps(VdpDevice d, VdpRGBAFormat format, VdpYCbCrFormat ycbcr,
                                   VdpBool *supported)
{
    (void)d;
    return flag(VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_PUT_BITS_Y_CB_CR_CAPABILITIES, &g.output_ycbcr,
                format, ycbcr, supported);
}

static VdpStatus bitmap_surface_caps(VdpDevice d, VdpRGBAFormat format, VdpBool *supported,
                                     uint32_t *w, uint32_t *h)
{
    (void)d;
    return caps2(VDP_FUNC_ID_BITMAP_SURFACE_QUERY_CAPABILITIES, &g.bitmap_surface, format,
                 supported, w, h);
}

// Written out rather than built on caps2() because it has four limits and can also fail for a
// single profile.
static VdpStatus decoder_caps(VdpDevice d, VdpDecoderProfile profile, VdpBool *supported,
                              uint32_t *max_level, uint32_t *max_macroblocks, uint32_t *max_width,
                              uint32_t *max_height)
{
    (void)d;
    if (fails_id(VDP_FUNC_ID_DECODER_QUERY_CAPABILITIES))
        return VDP_STATUS_ERROR;
    // Fails either for all profiles, when the function is named, or just for those with a
    // decoder_fail line. That line is checked before the decoder list, so it wins over a "decoder"
    // line for the same profile.
    if (failing(VDP_FUNC_ID_DECODER_QUERY_CAPABILITIES) || find(&g.decoder_fail, profile, 0)) {
        // With decoder_fail alone the results stay untouched; they are filled only if fail_dirty
        // names this function.
        if (dirty(VDP_FUNC_ID_DECODER_QUERY_CAPABILITIES)) {
            *supported = 1;
            *max_level = *max_macroblocks = *max_width = *max_height = 7777;
        }
        return VDP_STATUS_INVALID_DECODER_PROFILE;
    }
    // The values follow the order of the directive: level, macroblocks, width, height.
    struct item *it = find(&g.decoder, profile, 0);
    *supported = it != NULL;
    *max_level = it ? it->val[0] : 0;
    *max_macroblocks = it ? it->val[1] : 0;
    *max_width = it ? it->val[2] : 0;
    *max_height = it ? it->val[3] : 0;
    return VDP_STATUS_OK;
}

static VdpStatus mixer_feature_support(VdpDevice d, VdpVideoMixerFeature feature,
                                       VdpBool *supported)
{
    (void)d;
    return flag(VDP_FUNC_ID_VIDEO_MIXER_QUERY_FEATURE_SUPPORT, &g.mixer_feature, feature, 0, supported);
}

static VdpStatus mixer_parameter_support(VdpDevice d, VdpVideoMixerParameter p, VdpBool *supported)
{
    (void)d;
    // Uses the same list as mixer_parameter_range(), so one mixer_parameter line feeds both
    // queries.
    return flag(VDP_FUNC_ID_VIDEO_MIXER_QUERY_PARAMETER_SUPPORT, &g.mixer_parameter, p, 0, supported);
}

static VdpStatus mixer_attribute_support(VdpDevice d, VdpVideoMixerAttribute a, VdpBool *supported)
{
    (void)d;
    return flag(VDP_FUNC_ID_VIDEO_MIXER_QUERY_ATTRIBUTE_SUPPORT, &g.mixer_attribute, a, 0, supported);
}

// Answers a MIN/MAX query. The results are untyped because some parameters and attributes are
// floats and others integers; the type was settled when word() read the file, and here just the
// bits are passed on. min and max must each point to 4 writable bytes.
static VdpStatus range(VdpFuncId fn, struct list *l, uint32_t key, void *min, void *max)
{
    if (fails_id(fn))
        return VDP_STATUS_ERROR;
    if (failing(fn)) {
        if (dirty(fn)) {
            // An integer word whatever the parameter's type; a caller that reads it as a float
            // sees a tiny number, about 1.1e-41.
            const uint32_t stale = 7777;
            memcpy(min, &stale, 4);
            memcpy(max, &stale, 4);
        }
        return VDP_STATUS_ERROR;
    }
    struct item *it = find(l, key, 0);
    // A line without MIN and MAX has nval 0 and ends here too, so a parameter can be reported as
    // supported while its range query fails.
    if (!it || it->nval != 2)
        return VDP_STATUS_INVALID_VALUE;
    // For "mixer_attribute 3 0.0 1.0" this writes the words 0x00000000 and 0x3f800000, which the
    // caller reads as the floats 0 and 1.
    memcpy(min, &it->val[0], 4);
    memcpy(max, &it->val[1], 4);
    return VDP_STATUS_OK;
}

static VdpStatus mixer_parameter_range(VdpDevice d, VdpVideoMixerParameter p, void *min, void *max)
{
    (void)d;
    return range(VDP_FUNC_ID_VIDEO_MIXER_QUERY_PARAMETER_VALUE_RANGE, &g.mixer_parameter, p, min,
                 max);
}

static VdpStatus mixer_attribute_range(VdpDevice d, VdpVideoMixerAttribute a, void *min, void *max)
{
    (void)d;
    return range(VDP_FUNC_ID_VIDEO_MIXER_QUERY_ATTRIBUTE_VALUE_RANGE, &g.mixer_attribute, a, min,
                 max);
}

/* Stands in for every entry point that is not a query; nothing calls it. */
static VdpStatus not_implemented(void) { return VDP_STATUS_NO_IMPLEMENTATION; }

// Declared ahead because implementation() returns this function and is also called by it.
static VdpStatus get_proc_address(VdpDevice device, VdpFuncId id, void **function_pointer);

// Maps an id to the function that serves it, or NULL for an id not in the table. The void pointer
// drops the signature, so the compiler cannot check it: each function must match the VDPAU
// prototype for its id exactly.
static void *implementation(VdpFuncId id)
{
    switch (id) {
    case VDP_FUNC_ID_GET_ERROR_STRING: return (void *)get_error_string;
    case VDP_FUNC_ID_GET_PROC_ADDRESS: return (void *)get_proc_address;
    case VDP_FUNC_ID_GET_API_VERSION: return (void *)get_api_version;
    case VDP_FUNC_ID_GET_INFORMATION_STRING: return (void *)get_information_string;
    case VDP_FUNC_ID_DEVICE_DESTROY: return (void *)device_destroy;
    case VDP_FUNC_ID_VIDEO_SURFACE_QUERY_CAPABILITIES: return (void *)video_surface_caps;
    case VDP_FUNC_ID_VIDEO_SURFACE_QUERY_GET_PUT_BITS_Y_CB_CR_CAPABILITIES:
        return (void *)video_surface_ycbcr_caps;
    case VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_CAPABILITIES: return (void *)output_surface_caps;
    case VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_GET_PUT_BITS_NATIVE_CAPABILITIES:
        return (void *)output_native_caps;
    case VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_PUT_BITS_INDEXED_CAPABILITIES:
        return (void *)output_indexed_caps;
    case VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_PUT_BITS_Y_CB_CR_CAPABILITIES:
        return (void *)output_ycbcr_caps;
    case VDP_FUNC_ID_BITMAP_SURFACE_QUERY_CAPABILITIES: return (void *)bitmap_surface_caps;
    case VDP_FUNC_ID_DECODER_QUERY_CAPABILITIES: return (void *)decoder_caps;
    case VDP_FUNC_ID_VIDEO_MIXER_QUERY_FEATURE_SUPPORT: return (void *)mixer_feature_support;
    case VDP_FUNC_ID_VIDEO_MIXER_QUERY_PARAMETER_SUPPORT: return (void *)mixer_parameter_support;
    case VDP_FUNC_ID_VIDEO_MIXER_QUERY_ATTRIBUTE_SUPPORT: return (void *)mixer_attribute_support;
    case VDP_FUNC_ID_VIDEO_MIXER_QUERY_PARAMETER_VALUE_RANGE: return (void *)mixer_parameter_range;
    case VDP_FUNC_ID_VIDEO_MIXER_QUERY_ATTRIBUTE_VALUE_RANGE: return (void *)mixer_attribute_range;
    default: break;
    }
    // Ids the table knows but the switch does not can still be fetched, so a caller that collects
    // all its pointers up front succeeds. A new query needs a case above, or it ends up here.
    for (size_t i = 0; i < N_FUNCTIONS; i++)
        if (functions[i].id == id)
            return (void *)not_implemented;
    return NULL;
}

// Looks up an entry point for the caller; *function_pointer is written only on success.
static VdpStatus get_proc_address(VdpDevice device, VdpFuncId id, void **function_pointer)
{
    (void)device;
    // Comes before the other checks so that refused lookups appear in the calls log, with the name
    // of the function asked for.
    if (fails("GetProcAddress", function_name(id)))
        return VDP_STATUS_ERROR;
    // Checked before the implementation, so that unfetchable hides functions that do exist here.
    if (in(g.unfetchable, g.n_unfetchable, id))
        return VDP_STATUS_INVALID_FUNC_ID;
    void *fn = implementation(id);
    if (!fn)
        return VDP_STATUS_INVALID_FUNC_ID;
    *function_pointer = fn;
    return VDP_STATUS_OK;
}

/* The library asked from inside the driver, as a driver built on it might. */
static void reenter_devices(void)
{
    // These must agree with the library's own declarations, as nothing checks a pointer from dlsym
    // against them.
    typedef int (*ask_fn)(const char *, void **, size_t *);
    typedef void (*free_fn)(void *);
    // Searches what the process has already loaded, so the driver needs no link to the library. If
    // the library is absent, or was loaded with its symbols kept local, the result is NULL.
    ask_fn ask = (ask_fn)dlsym(RTLD_DEFAULT, "tarvio_decoders");
    free_fn release = (free_fn)dlsym(RTLD_DEFAULT, "tarvio_decoders_free");
    void *list = NULL;
    size_t count = 0;
    // Asks only when the list can be released as well. Otherwise the log line reads
    // "ReenterDevices -> -1000 0".
    int code = ask && release ? ask(NULL, &list, &count) : -1000;
    if (code == 0)
        release(list);
    fake_log_env("TARVIO_FAKE_VDPAU_LOG", "ReenterDevices -> %d %zu", code, count);
}

// libvdpau finds this function by name and gets every other entry point through the
// get_proc_address it returns. On failure neither result is written.
EXPORT VdpStatus vdp_imp_device_create_x11(Display *display, int screen, VdpDevice *device,
                                           VdpGetProcAddress **get_proc_address_out)
{
    (void)display;
    (void)screen;
    // Has to come first: the flags below, and the fail_nth that fails() applies to this very call,
    // are read from the file here.
    load_description();
    // Runs before this creation is counted, so any driver calls the library makes in response come
    // ahead of this "create" in the calls log and in the count.
    if (g.reenter_devices)
        reenter_devices();
    if (fails("create", NULL))
        return VDP_STATUS_ERROR;
    // Tested after fails(), so a creation refused here still appears in the calls log, though not
    // in the log of devices.
    if (g.fail_create)
        return VDP_STATUS_ERROR;
    live_devices++;
    *device = next_device++;
    *get_proc_address_out = get_proc_address;
    // Written only once the creation has succeeded, so the log can be used to match devices
    // created against devices destroyed.
    fake_log_env("TARVIO_FAKE_VDPAU_LOG", "create");
    return VDP_STATUS_OK;
}
