// The OpenCL runtime loader: the process-wide table of the OpenCL entry points that the library
// serves, resolved at run time from the device's OpenCL library.
//
// Loading (constructor): every OpenCL candidate is tried in order and each one that loads
// replaces the whole table, so the table comes from the last candidate that loaded and
// `openclHandle` is the last attempt's handle (null when it failed). Then every Mali driver
// candidate is tried, whatever the OpenCL step found; each one that loads makes a lookup of
// clImportMemoryARM through the OpenCL library's clGetExtensionFunctionAddress (the driver
// library itself is never searched). Nothing is reported: what could not be resolved stays null.
//
// The exported entry points of the same names forward through `get()` to these members; when a
// member is null they never call through it and answer instead as OpenclEntryPointList.h says.
#pragma once

#include <CL/cl.h>
#include <CL/cl_ext.h>

#include <string>
#include <vector>

#include "OpenclEntryPointList.h"
#include "VERUZExport.h"

namespace tarnGpuBase {

class VERUZ_API OpenclSymbols {
  public:
    // Loads from the device's candidates: "libOpenCL.so", "/system/vendor/lib64/libOpenCL.so";
    // then "libGLES_mali.so", "/system/vendor/lib64/egl/libGLES_mali.so" (OpenclCandidates.h).
    OpenclSymbols();
    // Closes the libraries still held; entry-point members keep their values.
    ~OpenclSymbols();

    OpenclSymbols(const OpenclSymbols&) = delete;
    OpenclSymbols& operator=(const OpenclSymbols&) = delete;

    // Opens one OpenCL candidate into `openclHandle` and, when it loaded, resolves every entry
    // point from it (null when missing). True when the library loaded. A candidate whose entry
    // points are this library's own forwarders counts as not loaded: it is closed again,
    // `openclHandle` is null and the table keeps its values.
    bool parseSymbols(const std::string& path);
    // Opens one Mali driver candidate into `maliHandle` and, when it loaded and the extension
    // lookup is known, fetches clImportMemoryARM through it. True when the library loaded.
    bool parseMaliSymbols(const std::string& path);

    // The one process-wide instance, built by the first caller (thread-safe, once).
    static OpenclSymbols& get();

#define VERUZ_OPENCL_MEMBER_(name, arity, missing, ...) decltype(::name)* name = nullptr;
    VERUZ_OPENCL_ENTRY_POINTS(VERUZ_OPENCL_MEMBER_)
    void*(CL_API_CALL* clGetExtensionFunctionAddress)(const char* funcName) = nullptr;
    VERUZ_OPENCL_IMPORT_ENTRY_POINT(VERUZ_OPENCL_MEMBER_)
#undef VERUZ_OPENCL_MEMBER_

    void* openclHandle = nullptr;
    bool openclLoaded = false;
    void* maliHandle = nullptr;
    bool maliLoaded = false;
};

}  // namespace tarnGpuBase
