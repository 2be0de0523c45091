// Writing and checked loading of the kernel binary cache file and its digest file.
#include "GPUEng/ProgramCache.h"

#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "GPUEng/OpenCLEngine.h"

namespace veruz {

namespace {

std::string DeviceText(cl_device_id device, cl_device_info what) {
    char text[kCacheVersionFieldSize * 4] = {};
    if (clGetDeviceInfo(device, what, sizeof(text) - 1, text, nullptr) != CL_SUCCESS) return {};
    return std::string(text, strnlen(text, sizeof(text)));
}

uint64_t EngineProgramDigest(OpenCLEngine& engine, const std::vector<std::string>& sources) {
    return ProgramDigest(sources, engine.buildOptions, DeviceIdentity(engine.device));
}

// Digest records of cache files this process wrote but whose digest file it could not write, by
// cache file path. Only ever read for the same path, and only for a file whose bytes match.
std::mutex gKeptRecordsMutex;
std::map<std::string, std::string>& KeptRecords() {
    static std::map<std::string, std::string> records;
    return records;
}

void KeepRecord(const std::string& binPath, const std::string& record) {
    std::lock_guard<std::mutex> lock(gKeptRecordsMutex);
    KeptRecords()[binPath] = record;
}

void ForgetRecord(const std::string& binPath) {
    std::lock_guard<std::mutex> lock(gKeptRecordsMutex);
    KeptRecords().erase(binPath);
}

bool KeptRecord(const std::string& binPath, std::vector<unsigned char>& record) {
    std::lock_guard<std::mutex> lock(gKeptRecordsMutex);
    const auto found = KeptRecords().find(binPath);
    if (found == KeptRecords().end()) return false;
    record.assign(found->second.begin(), found->second.end());
    return true;
}

}  // namespace

std::string DeviceIdentity(cl_device_id device) {
    return DeviceText(device, CL_DEVICE_VERSION) + "\n" + DeviceText(device, CL_DEVICE_NAME) +
           "\n" + DeviceText(device, CL_DRIVER_VERSION);
}

bool WriteProgramCache(OpenCLEngine& engine, const std::string& binPath,
                       const std::vector<std::string>& sources, std::string* failedPath) {
    *failedPath = binPath;
    size_t binarySize = 0;
    if (clGetProgramInfo(engine.program, CL_PROGRAM_BINARY_SIZES, sizeof(binarySize), &binarySize,
                         nullptr) != CL_SUCCESS ||
        binarySize == 0 || binarySize > kCacheFileSizeLimit - kCacheHeaderSize) {
        return false;  // nothing worth caching; a file without a binary would only be rejected
    }
    char version[kCacheVersionFieldSize] = {};
    clGetDeviceInfo(engine.device, CL_DEVICE_VERSION, sizeof(version), version, nullptr);
    const std::string header = MakeCacheHeader(version);
    // The whole file in one buffer: the digest covers exactly the bytes written.
    std::vector<unsigned char> file(kCacheHeaderSize + binarySize);
    std::memcpy(file.data(), header.data(), kCacheHeaderSize);
    unsigned char* binaryPointer = file.data() + kCacheHeaderSize;
    if (clGetProgramInfo(engine.program, CL_PROGRAM_BINARIES, sizeof(binaryPointer), &binaryPointer,
                         nullptr) != CL_SUCCESS) {
        return false;
    }
    ForgetRecord(binPath);
    if (!WriteFileReplacing(binPath, header, file.data() + kCacheHeaderSize, binarySize)) {
        return false;
    }
    // The digest file goes last: until it is complete, the new cache file does not match.
    const std::string record =
        MakeCacheDigestRecord(file.data(), file.size(), EngineProgramDigest(engine, sources));
    if (!WriteFileReplacing(CacheDigestPath(binPath), std::string(),
                            reinterpret_cast<const unsigned char*>(record.data()), record.size())) {
        *failedPath = CacheDigestPath(binPath);
        KeepRecord(binPath, record);
        return false;
    }
    failedPath->clear();
    return true;
}

bool LoadProgramCache(OpenCLEngine& engine, const std::string& path,
                      const char (&deviceVersion)[kCacheVersionFieldSize],
                      const std::vector<std::string>& sources) {
    std::vector<unsigned char> file;
    if (!ReadMatchingCacheFile(path, deviceVersion, file)) return false;
    const uint64_t programDigest = EngineProgramDigest(engine, sources);
    std::vector<unsigned char> record;
    bool vouched = false;
    if (ReadRegularFile(CacheDigestPath(path), 64, record) == FileRead::kOk) {
        record.pop_back();  // the reader's terminating zero
        vouched = CacheDigestRecordMatches(record, file.data(), file.size(), programDigest);
    }
    if (!vouched && KeptRecord(path, record)) {
        vouched = CacheDigestRecordMatches(record, file.data(), file.size(), programDigest);
    }
    if (!vouched) return false;
    const size_t binarySize = file.size() - kCacheHeaderSize;
    if (binarySize > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    if (!engine.LoadBin(reinterpret_cast<const char*>(file.data() + kCacheHeaderSize),
                        static_cast<int>(binarySize))) {
        return false;
    }
    for (const std::string& source : sources) {
        for (const std::string& name : KernelNamesIn(source.c_str())) {
            if (engine.FindKernel(name) == nullptr) return false;
        }
    }
    return true;
}

}  // namespace veruz
