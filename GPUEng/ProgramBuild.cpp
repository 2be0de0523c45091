// OpenCLEngine program building: source builds (texts, files, a directory), loads from a program
// binary, the kernel refresh shared by all of them, and the binary cache file writer.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "GPUEng/BinaryCacheFile.h"
#include "GPUEng/OpenCLEngine.h"
#include "GPUEng/ProgramCache.h"

namespace {

const char kNotInitialized[] = "OpenCLEngine not initialized!";

// Runs one operation so that no exception leaves the engine: an allocation failure, or any other
// exception of the standard library, becomes the operation's failure with a message.
template <typename Operation>
bool FailOnException(OpenCLEngine& engine, Operation&& operation) noexcept {
    try {
        return operation();
    } catch (...) {
        try {
            engine.errorText = "Out of memory!";
        } catch (...) {
        }
        return false;
    }
}

bool CompileDirectory(OpenCLEngine& engine, const std::string& directory,
                      const std::string& binPath);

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

    std::string failedPath;
    if (!binPath.empty() && !veruz::WriteProgramCache(engine, binPath, texts, &failedPath)) {
        engine.errorText = "Save bin to " + failedPath + " error!";
        return false;
    }
    return true;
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
    return FailOnException(*this, [&] {
        if (!StartSourceBuild(*this, !files.empty())) return false;
        std::vector<std::string> texts;
        texts.reserve(files.size());
        for (const std::string& path : files) {
            std::vector<unsigned char> bytes;
            const veruz::FileRead read =
                veruz::ReadRegularFile(path, veruz::kCacheFileSizeLimit, bytes);
            if (read != veruz::FileRead::kOk) {
                // A file that opened but could not be read whole is never compiled in part.
                errorText = (read == veruz::FileRead::kShortRead ? "Read file " : "Open file ") +
                            path + " error!";
                return false;
            }
            // The runtime reads each text up to its first NUL; the reader put one after the data.
            const char* text = reinterpret_cast<const char*>(bytes.data());
            texts.emplace_back(text, strnlen(text, bytes.size()));
        }
        return BuildFromTexts(*this, texts, binPath, /*report=*/false);
    });
}

bool OpenCLEngine::CompileSourceFromCode(std::vector<std::string> sources, std::string binPath) {
    return FailOnException(*this, [&] {
        if (!StartSourceBuild(*this, !sources.empty())) return false;
        std::vector<std::string> texts;
        texts.reserve(sources.size());
        for (const std::string& source : sources) texts.emplace_back(source.c_str());
        return BuildFromTexts(*this, texts, binPath, /*report=*/true);
    });
}

bool OpenCLEngine::CompileSource(std::string directory, std::string /*unused*/,
                                 std::string binPath) {
    return FailOnException(*this, [&] { return CompileDirectory(*this, directory, binPath); });
}

namespace {

bool CompileDirectory(OpenCLEngine& engine, const std::string& directory,
                      const std::string& binPath) {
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
    return engine.CompileSource(files, binPath);
}

}  // namespace

bool OpenCLEngine::LoadBin(std::string path) {
    return FailOnException(*this, [&] {
        if (!initialized) {
            errorText = kNotInitialized;
            return false;
        }
        std::vector<unsigned char> bytes;
        const veruz::FileRead read =
            veruz::ReadRegularFile(path, veruz::kCacheFileSizeLimit, bytes);
        if (read == veruz::FileRead::kCannotOpen) return false;
        if (read == veruz::FileRead::kShortRead) {
            // The file has been read (in part): the program goes as after any read, but the
            // partial bytes never reach the runtime.
            LoadBinary(*this, nullptr, 0, /*fillMap=*/true);
            return false;
        }
        return LoadBinary(*this, bytes.data(), bytes.size() - 1, /*fillMap=*/true);
    });
}

bool OpenCLEngine::LoadBin(const char* binary, int length) {
    return FailOnException(*this, [&] {
        if (!initialized) {
            errorText = kNotInitialized;
            return false;
        }
        // A negative length would widen to a size far past the caller's buffer: refuse it.
        const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
        return LoadBinary(*this, reinterpret_cast<const unsigned char*>(binary), size,
                          /*fillMap=*/false);
    });
}

std::string OpenCLEngine::GetModulePath() try {
    char target[512];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof(target));
    // Unreadable, or possibly cut short by the buffer: no directory to give.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(target)) return std::string();
    const std::string path(target, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
} catch (...) {
    return std::string();  // an empty text needs no allocation
}
