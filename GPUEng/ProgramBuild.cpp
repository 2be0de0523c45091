// OpenCLEngine program building: source builds (texts, files, a directory), loads from a program
// binary, the kernel refresh shared by all of them, and the binary cache file writer.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "BinaryCacheFile.h"
#include "OpenCLEngine.h"

namespace {

const char kNotInitialized[] = "OpenCLEngine not initialized!";

enum class Refresh { kKept, kReplaced, kCreateFailed };

// Replaces `kernels` with every kernel of the current program. An empty program or a failed count
// query keeps the old list; a failed creation leaves the list empty.
Refresh RefreshKernels(OpenCLEngine& engine, bool fillMap, bool reportCount) {
    cl_uint count = 0;
    cl_int status = clCreateKernelsInProgram(engine.program, 0, nullptr, &count);
    if (reportCount) OCL_CHECK(status);
    if (status != CL_SUCCESS || count == 0) return Refresh::kKept;

    engine.ReleaseKernels();
    std::vector<cl_kernel> created(count, nullptr);
    status = clCreateKernelsInProgram(engine.program, count, created.data(), nullptr);
    if (status != CL_SUCCESS) return Refresh::kCreateFailed;
    for (cl_kernel kernel : created) {
        engine.kernels.push_back(kernel);
        if (fillMap) {
            char name[256] = {};
            if (clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(name), name, nullptr) ==
                CL_SUCCESS) {
                engine.kernelMap[std::string(name, strnlen(name, sizeof(name)))] = kernel;
            }
        }
    }
    return Refresh::kReplaced;
}

// Writes the cache file for the current program: header for the engine's device, then the binary.
bool WriteBinaryCache(OpenCLEngine& engine, const std::string& binPath) {
    size_t binarySize = 0;
    if (clGetProgramInfo(engine.program, CL_PROGRAM_BINARY_SIZES, sizeof(binarySize), &binarySize,
                         nullptr) != CL_SUCCESS ||
        binarySize == 0) {
        return false;  // nothing worth caching; a file without a binary would only be rejected
    }
    std::vector<unsigned char> binary(binarySize);
    unsigned char* binaryPointer = binary.data();
    if (clGetProgramInfo(engine.program, CL_PROGRAM_BINARIES, sizeof(binaryPointer), &binaryPointer,
                         nullptr) != CL_SUCCESS) {
        return false;
    }
    char version[veruz::kCacheVersionFieldSize] = {};
    clGetDeviceInfo(engine.device, CL_DEVICE_VERSION, sizeof(version), version, nullptr);
    return veruz::WriteFileReplacing(binPath, veruz::MakeCacheHeader(version), binary.data(),
                                     binary.size());
}

// Steps shared by the source builds once the texts are gathered. `report` sends the statuses of
// program creation, build and kernel count to OCL_CHECK.
bool BuildFromTexts(OpenCLEngine& engine, const std::vector<std::string>& texts,
                    const std::string& binPath, bool report) {
    std::vector<const char*> pointers;
    pointers.reserve(texts.size());
    for (const std::string& text : texts) pointers.push_back(text.c_str());

    cl_int status = CL_SUCCESS;
    engine.program = clCreateProgramWithSource(
        engine.context, static_cast<cl_uint>(pointers.size()), pointers.data(), nullptr, &status);
    if (report) OCL_CHECK(status);
    if (engine.program == nullptr) {
        engine.errorText = "Create Programe With Source error!";
        return false;
    }

    status =
        clBuildProgram(engine.program, 0, nullptr, engine.buildOptions.c_str(), nullptr, nullptr);
    if (report) OCL_CHECK(status);
    if (status != CL_SUCCESS) {
        engine.errorText = "Build Programe Error!\n";
        size_t logSize = 0;
        if (clGetProgramBuildInfo(engine.program, engine.device, CL_PROGRAM_BUILD_LOG, 0, nullptr,
                                  &logSize) == CL_SUCCESS) {
            std::vector<char> log(logSize + 1, '\0');
            if (clGetProgramBuildInfo(engine.program, engine.device, CL_PROGRAM_BUILD_LOG, logSize,
                                      log.data(), nullptr) == CL_SUCCESS) {
                engine.errorText.append(log.data(), strnlen(log.data(), logSize));
            }
        }
        return false;
    }

    RefreshKernels(engine, /*fillMap=*/false, report);

    if (!binPath.empty() && !WriteBinaryCache(engine, binPath)) {
        engine.errorText = "Save bin to " + binPath + " error!";
        return false;
    }
    return true;
}

// Whole file as bytes; false when it cannot be opened or read completely.
bool ReadWholeFile(const std::string& path, std::vector<char>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(file) : -1;
    ok = ok && length >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.assign(static_cast<size_t>(length), '\0');
        ok = bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}

// The load steps after the initialisation test: drop the program, create one from the binary,
// build it, refresh the kernels.
bool LoadBinary(OpenCLEngine& engine, const unsigned char* data, size_t size, bool fillMap) {
    if (engine.program != nullptr) {
        clReleaseProgram(engine.program);
        engine.program = nullptr;
    }
    if (data == nullptr || size == 0) return false;
    engine.program = clCreateProgramWithBinary(engine.context, 1, &engine.device, &size, &data,
                                               nullptr, nullptr);
    if (engine.program == nullptr) return false;
    if (clBuildProgram(engine.program, 0, nullptr, engine.buildOptions.c_str(), nullptr, nullptr) !=
        CL_SUCCESS) {
        return false;
    }
    if (RefreshKernels(engine, fillMap, /*reportCount=*/false) == Refresh::kCreateFailed) {
        engine.errorText = "Create Kernels Error!";
        return false;
    }
    return true;
}

// The common start of a source build: the engine must be up, and the current program goes.
// False (with the message set) when the build cannot start.
bool StartSourceBuild(OpenCLEngine& engine, bool haveSources) {
    if (!engine.initialized) {
        engine.errorText = kNotInitialized;
        return false;
    }
    if (engine.program != nullptr) {
        clReleaseProgram(engine.program);
        engine.program = nullptr;
    }
    if (!haveSources) {
        engine.errorText = "No OpenCL source file!";
        return false;
    }
    return true;
}

bool EndsWithCl(const char* name) {
    const size_t length = std::strlen(name);
    return length >= 4 && std::strcmp(name + length - 3, ".cl") == 0;
}

}  // namespace

bool OpenCLEngine::CompileSource(std::vector<std::string> files, std::string binPath) {
    if (!StartSourceBuild(*this, !files.empty())) return false;
    std::vector<std::string> texts;
    texts.reserve(files.size());
    for (const std::string& path : files) {
        std::vector<char> bytes;
        if (!ReadWholeFile(path, bytes)) {
            errorText = "Open file " + path + " error!";
            return false;
        }
        // The runtime reads each text up to its first NUL.
        texts.emplace_back(bytes.data(), strnlen(bytes.data(), bytes.size()));
    }
    return BuildFromTexts(*this, texts, binPath, /*report=*/false);
}

bool OpenCLEngine::CompileSourceFromCode(std::vector<std::string> sources, std::string binPath) {
    if (!StartSourceBuild(*this, !sources.empty())) return false;
    std::vector<std::string> texts;
    texts.reserve(sources.size());
    for (const std::string& source : sources) texts.emplace_back(source.c_str());
    return BuildFromTexts(*this, texts, binPath, /*report=*/true);
}

bool OpenCLEngine::CompileSource(std::string directory, std::string /*unused*/,
                                 std::string binPath) {
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (!EndsWithCl(name)) continue;
            std::printf("%s\n", name);
            files.push_back(directory + "/" + name);
        }
        ::closedir(dir);
        std::fflush(stdout);
    }
    return CompileSource(files, binPath);
}

bool OpenCLEngine::LoadBin(std::string path) {
    if (!initialized) {
        errorText = kNotInitialized;
        return false;
    }
    std::vector<char> bytes;
    if (!ReadWholeFile(path, bytes)) return false;
    return LoadBinary(*this, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      /*fillMap=*/true);
}

bool OpenCLEngine::LoadBin(const char* binary, int length) {
    if (!initialized) {
        errorText = kNotInitialized;
        return false;
    }
    // A negative length would widen to a size far past the caller's buffer: refuse it.
    const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    return LoadBinary(*this, reinterpret_cast<const unsigned char*>(binary), size,
                      /*fillMap=*/false);
}

std::string OpenCLEngine::GetModulePath() {
    char target[512];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof(target));
    // Unreadable, or possibly cut short by the buffer: no directory to give.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(target)) return std::string();
    const std::string path(target, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}
