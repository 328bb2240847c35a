// SPDX-License-Identifier: MIT
// The VDPAU device as the decoder library and the VDPAU report use it: the
// device handle with its entry points, and the initialisation that fills it.
#ifndef TARVIO_VDPAUINFO_H
#define TARVIO_VDPAUINFO_H

#include <X11/Xlib.h>
#include <stddef.h>
#include <stdint.h>
#include <vdpau/vdpau.h>
#include <vdpau/vdpau_x11.h>

#include "libtarvio/libtarvio_decoder.h"
#include "tarvio_config.h"

// How a mixer value range is printed.
typedef enum { DT_NONE = 0, DT_INT = 1, DT_UINT = 2, DT_FLOAT = 3 } DataType;

// The entry points in the order they are fetched, with their function ids.
#define VDP_DEVICE_ENTRY_POINTS(X)                                                    \
    X(GetErrorString, 0)                                                              \
    X(GetProcAddress, 1)                                                              \
    X(GetApiVersion, 2)                                                               \
    X(GetInformationString, 4)                                                        \
    X(DeviceDestroy, 5)                                                               \
    X(GenerateCSCMatrix, 6)                                                           \
    X(VideoSurfaceQueryCapabilities, 7)                                               \
    X(VideoSurfaceQueryGetPutBitsYCbCrCapabilities, 8)                                \
    X(VideoSurfaceCreate, 9)                                                          \
    X(VideoSurfaceDestroy, 10)                                                        \
    X(VideoSurfaceGetParameters, 11)                                                  \
    X(VideoSurfaceGetBitsYCbCr, 12)                                                   \
    X(VideoSurfacePutBitsYCbCr, 13)                                                   \
    X(OutputSurfaceQueryCapabilities, 14)                                             \
    X(OutputSurfaceQueryGetPutBitsNativeCapabilities, 15)                             \
    X(OutputSurfaceQueryPutBitsIndexedCapabilities, 16)                               \
    X(OutputSurfaceQueryPutBitsYCbCrCapabilities, 17)                                 \
    X(OutputSurfaceCreate, 18)                                                        \
    X(OutputSurfaceDestroy, 19)                                                       \
    X(OutputSurfaceGetParameters, 20)                                                 \
    X(OutputSurfaceGetBitsNative, 21)                                                 \
    X(OutputSurfacePutBitsNative, 22)                                                 \
    X(OutputSurfacePutBitsIndexed, 23)                                                \
    X(OutputSurfacePutBitsYCbCr, 24)                                                  \
    X(BitmapSurfaceQueryCapabilities, 25)                                             \
    X(BitmapSurfaceCreate, 26)                                                        \
    X(BitmapSurfaceDestroy, 27)                                                       \
    X(BitmapSurfaceGetParameters, 28)                                                 \
    X(BitmapSurfacePutBitsNative, 29)                                                 \
    X(OutputSurfaceRenderOutputSurface, 33)                                           \
    X(OutputSurfaceRenderBitmapSurface, 34)                                           \
    X(DecoderQueryCapabilities, 36)                                                   \
    X(DecoderCreate, 37)                                                              \
    X(DecoderDestroy, 38)                                                             \
    X(DecoderGetParameters, 39)                                                       \
    X(DecoderRender, 40)                                                              \
    X(VideoMixerQueryFeatureSupport, 41)                                              \
    X(VideoMixerQueryParameterSupport, 42)                                            \
    X(VideoMixerQueryAttributeSupport, 43)                                            \
    X(VideoMixerQueryParameterValueRange, 44)                                         \
    X(VideoMixerQueryAttributeValueRange, 45)                                         \
    X(VideoMixerCreate, 46)                                                           \
    X(VideoMixerSetFeatureEnables, 47)                                                \
    X(VideoMixerSetAttributeValues, 48)                                               \
    X(VideoMixerGetFeatureSupport, 49)                                                \
    X(VideoMixerGetFeatureEnables, 50)                                                \
    X(VideoMixerGetParameterValues, 51)                                               \
    X(VideoMixerGetAttributeValues, 52)                                               \
    X(VideoMixerDestroy, 53)                                                          \
    X(VideoMixerRender, 54)                                                           \
    X(PresentationQueueTargetDestroy, 55)                                             \
    X(PresentationQueueCreate, 56)                                                    \
    X(PresentationQueueDestroy, 57)                                                   \
    X(PresentationQueueSetBackgroundColor, 58)                                        \
    X(PresentationQueueGetBackgroundColor, 59)                                        \
    X(PresentationQueueGetTime, 62)                                                   \
    X(PresentationQueueDisplay, 63)                                                   \
    X(PresentationQueueBlockUntilSurfaceIdle, 64)                                     \
    X(PresentationQueueQuerySurfaceStatus, 65)                                        \
    X(PreemptionCallbackRegister, 66)                                                 \
    X(PresentationQueueTargetCreateX11, 4096)

#define VDP_DEVICE_ENTRY_FIELD(name, id) Vdp##name *name;

typedef struct {
    VdpGetProcAddress *get_proc_address;
    VdpDevice device;
    VDP_DEVICE_ENTRY_POINTS(VDP_DEVICE_ENTRY_FIELD)
} VDPDeviceImpl;

#undef VDP_DEVICE_ENTRY_FIELD

#ifdef __cplusplus
extern "C" {
#endif

// The library's own device table; device points to it for good. display is
// the connection opened by the latest vdpauinfo_init.
extern TARVIO_EXPORT VDPDeviceImpl tmpv;
extern TARVIO_EXPORT VDPDeviceImpl *device;
extern TARVIO_EXPORT Display *display;

// Opens the X connection into display, creates the device and fetches all
// entry points into hwctx. False (with everything released) when any step
// fails.
bool vdpauinfo_init(VDPDeviceImpl *hwctx);

// The names of the VDPAU enumerations the report lists, with their row
// counts. In the mixer parameter and attribute tables, aux is the DataType of
// the value range.
extern TARVIO_EXPORT const Desc chroma_types[3];
extern TARVIO_EXPORT const size_t chroma_type_count;
extern TARVIO_EXPORT const Desc ycbcr_types[6];
extern TARVIO_EXPORT const size_t ycbcr_type_count;
extern TARVIO_EXPORT const Desc rgb_types[5];
extern TARVIO_EXPORT const size_t rgb_type_count;
extern TARVIO_EXPORT const Desc indexed_types[4];
extern TARVIO_EXPORT const size_t indexed_type_count;
extern TARVIO_EXPORT const Desc mixer_features[15];
extern TARVIO_EXPORT const size_t mixer_features_count;
extern TARVIO_EXPORT const Desc mixer_parameters[4];
extern TARVIO_EXPORT const size_t mixer_parameters_count;
extern TARVIO_EXPORT const Desc mixer_attributes[6];
extern TARVIO_EXPORT const size_t mixer_attributes_count;

// The VDPAU report of the tool (-u): nothing when no codec family is
// decodable, one line when no device can be created, else six sections.
void vdpauinfo_main(void);
// Its sections, each asked and printed at once; each needs a table filled
// by vdpauinfo_init.
void queryBaseInfo(VDPDeviceImpl *impl);
void queryVideoSurface(VDPDeviceImpl *impl);
void queryDecoderCaps(VDPDeviceImpl *impl);
void queryOutputSurface(VDPDeviceImpl *impl);
void queryBitmapSurface(VDPDeviceImpl *impl);
void queryVideoMixer(VDPDeviceImpl *impl);
// Prints a mixer value range (two 32-bit words) as aux says; no newline.
void display_range(uint32_t aux, uint32_t minval, uint32_t maxval);

// 1 when the decoder library answers any codec family with nonzero.
TARVIO_EXPORT uint8_t is_hwSupport(void);
// Prints the library's answer for H.264.
TARVIO_EXPORT void test_vdpauinfo_main(void);

#ifdef __cplusplus
}
#endif

#endif
