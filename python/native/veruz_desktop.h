/* Desktop and test helper of the Python package: the kernels' host models and the
 * interpolation-error measure of the command-line tool, over plain C records. Not part of the
 * product library; a camera process never loads it. */
#ifndef VERUZ_DESKTOP_H
#define VERUZ_DESKTOP_H

#include <stdint.h>

#include "VERUZLib/VERUZLib.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VZD_API __attribute__((visibility("default")))
#else
#define VZD_API
#endif

/* What a dewarp call derives from the two frame sizes, the region and the formats. */
typedef struct VzdDewarpPlan {
    int32_t left, top, right, bottom; /* region in input pixels, right/bottom exclusive */
    int32_t crop_x, crop_y;           /* input position - crop = output position */
    int32_t uv_swap;                  /* 1: one side is format 17, the other 18 */
} VzdDewarpPlan;

/* 0, or -1 when the library refuses the region by size (larger than the output where the
 * sizes differ). roi may be null: the centred output-sized window. */
VZD_API int32_t VzdPlanDewarp(const VRect* roi, int32_t in_width, int32_t in_height,
                              int32_t out_width, int32_t out_height, int32_t in_format,
                              int32_t out_format, VzdDewarpPlan* plan);

/* The buffer kernel the library runs for these frames, over host memory: reads in->plane[0]
 * (and plane[1] with two_buffers), writes out->plane[0] (and plane[1]) where the kernel writes.
 * fp64: the kernels' double constants as double (1) or float (0, a device without fp64).
 * 0, -1 for a refused plan, -2 for an unsupported format pair. */
VZD_API int32_t VzdReferenceDewarp(const VImageEx* in, VImageEx* out, const float* coord_x,
                                   const float* coord_y, int32_t nodes_x, int32_t nodes_y,
                                   const VRect* roi, int32_t two_buffers, int32_t fp64);

typedef struct VzdMeshError {
    double max, rms; /* pixels */
    int64_t pixels;  /* output pixels measured */
} VzdMeshError;

/* Over every output pixel the kernels write whose exact source lies in the input: distance
 * between the position the kernels interpolate from the mesh (their float arithmetic) and the
 * exact map (map_width x map_height output pixels, row by row). */
VZD_API int32_t VzdInterpolationError(const float* coord_x, const float* coord_y, int32_t nodes_x,
                                      int32_t nodes_y, int32_t in_width, int32_t in_height,
                                      const VzdDewarpPlan* plan, const float* map_x,
                                      const float* map_y, int32_t map_width, int32_t map_height,
                                      VzdMeshError* error);

/* Byte offset of `field` in the C record `record` (VImageEx, VImage, VRect, the helper's and the
 * motion library's records), with the field's size in *size; for `field` "" offset 0 and the
 * record's size. The package checks its ctypes mirrors against the headers with it. -1 for a
 * name not in the table. */
VZD_API int32_t VzdRecordLayout(const char* record, const char* field, int32_t* size);

#ifdef __cplusplus
}
#endif

#endif
