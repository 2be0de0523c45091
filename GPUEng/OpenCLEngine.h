// OpenCLEngine: one OpenCL platform, device, context, the two command queues, the current program
// and its kernels; plus the process-wide device-information catalogue.
//
// Construction: the engine is a normal C++ object (it holds std::string, std::vector and std::map
// members). A processing instance is a zero-filled block, and the engine inside it is constructed
// in place with placement new right after the block is allocated, and destroyed explicitly before
// the block is freed; its default constructor gives exactly the initial state (not initialised,
// every handle null, empty texts and lists).
#pragma once

#include <CL/cl.h>

#include <map>
#include <string>
#include <vector>

#include "ErrorLine.h"
#include "clruntime/VERUZExport.h"

// One row of the device-information catalogue.
struct VERUZ_API clDeviceInfoItem {
    cl_device_info param;
    char name[128];
    int kind;  // 0 uint32, 1 size_t, 2 three size_t, 3 64-bit value, 4 cl_bool, 5 text
    unsigned char value[1024];

    bool Probe(cl_device_id device);
};

class VERUZ_API OpenCLEngine {
  public:
    static constexpr int kDeviceInfoCount = 59;

    bool initialized = false;
    std::string errorText;
    std::string buildOptions;  // the caller's; empty by default, never changed by Init
    int vendorType = 0;
    cl_platform_id platform = nullptr;
    cl_command_queue queue = nullptr;
    cl_command_queue deviceQueue = nullptr;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_program program = nullptr;
    std::vector<cl_kernel> kernels;
    std::map<std::string, cl_kernel> kernelMap;

    static clDeviceInfoItem _device_infos[kDeviceInfoCount];

    bool Init(int requestedVendor, void* glContext, void* eglDisplay);
    cl_kernel FindKernel(std::string name);
    void ReleaseKernels();
    bool Release();

    // Program building and the binary cache.
    bool CompileSource(std::vector<std::string> files, std::string binPath);
    bool CompileSourceFromCode(std::vector<std::string> sources, std::string binPath);
    bool CompileSource(std::string directory, std::string unused, std::string binPath);
    bool LoadBin(std::string path);
    bool LoadBin(const char* binary, int length);
    std::string GetModulePath();

    void PrintDeviceInfos();
};
