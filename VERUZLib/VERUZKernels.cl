#pragma OPENCL EXTENSION cl_khr_fp16 : enable
#pragma OPENCL FP_CONTRACT OFF

/* ---- dewarp kernels: dewarp_filterV1, dewarp_filter_16bitV1, dewarp_filter_SamsungION,
        dewarp_filter_8bit_ION, dewarp_filter_16bit_ION (in this order, above Dummy_Kernel) ---- */

__kernel void Dummy_Kernel() {}

/* ---- warp-fusion and packed-10 kernels: warpfusion_8bit_ION, parsepacked10data,
        savepacked10data, warpfusion_16bit_ION (in this order, below Dummy_Kernel) ---- */
