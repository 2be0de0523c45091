// The environment a camera process meets around the API: the kernel cache file left as a
// directory, a FIFO, a device, a huge sparse file, damaged, foreign, stale, built under other
// options or another driver, or cut short while it is read; temporaries of killed writers; a
// directory the process may not create files in, with a link placed in it; the OpenCL library
// search finding this library itself; a host runtime without on-device queues; an allocation
// failure during the set-up. Each row runs in a fresh process of its own (this program, executed
// again for that one row), under a time limit: no crash, no hang, the expected or mended result, no
// descriptor or runtime object left, and afterwards the kernels give exactly what a build from
// source gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "GPUEng/BinaryCacheFile.h"
#include "GPUEng/OpenCLEngine.h"
#include "GPUEng/ProgramCache.h"
#include "clruntime/OpenclSymbols.h"
#include "tests/reliability/cache_digest_model.h"
#include "tests/reliability/workload.h"
#include "tests/support/files.h"
#include "tests/support/sim_profile.h"

extern "C" const char gkernelSource[];
extern char** environ;

// ---- interposed allocation and read, armed by the rows that need them ----

namespace {
std::atomic<size_t> gFailAllocationsFrom{0};  // 0: allocations never fail
std::atomic<ino_t> gTruncateOnRead{0};        // inode of the file to cut short while it is read
std::atomic<int> gReadsOfThatFile{0};
std::atomic<int> gCutAtRead{1};  // which read of that file finds it cut (0: the first)
}  // namespace

// AddressSanitizer owns operator new (its allocations and this program's would be mixed), so the
// allocation row runs in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
#define VERUZ_TEST_FAILING_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VERUZ_TEST_FAILING_NEW 0
#endif
#endif
#ifndef VERUZ_TEST_FAILING_NEW
#define VERUZ_TEST_FAILING_NEW 1
#endif

#if VERUZ_TEST_FAILING_NEW
// Out of line, so the compiler pairs these with free() only through the replaced operators.
[[gnu::noinline]] void ReleaseBlock(void* p) noexcept {
    std::free(p);
}

void* operator new(size_t size) {
    const size_t limit = gFailAllocationsFrom.load(std::memory_order_relaxed);
    if (limit != 0 && size >= limit) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    ReleaseBlock(p);
}
void operator delete[](void* p) noexcept {
    ReleaseBlock(p);
}
void operator delete(void* p, size_t) noexcept {
    ReleaseBlock(p);
}
void operator delete[](void* p, size_t) noexcept {
    ReleaseBlock(p);
}
#endif

// The library's reads go through this definition: the second read of the armed file (the binary
// after its header) finds the file cut down to the header and a few bytes, as when another
// process truncates it at that moment.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    const ino_t armed = gTruncateOnRead.load();
    struct stat st;
    if (armed != 0 && ::fstat(fd, &st) == 0 && st.st_ino == armed &&
        gReadsOfThatFile.fetch_add(1) == gCutAtRead.load()) {
        char self[64];
        std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
        const int writer = ::open(self, O_WRONLY);
        if (writer >= 0) {
            if (::ftruncate(writer, static_cast<off_t>(veruz::kCacheHeaderSize + 64)) != 0) {
                std::perror("ftruncate");
            }
            ::close(writer);
        }
    }
    return static_cast<ssize_t>(::syscall(SYS_read, fd, buffer, count));
}

namespace {

const std::string kCacheDir = VERUZ_TEST_CACHE_DIR;  // ends in "/"
const std::string kCachePath = kCacheDir + "GPUWarpKernel.bin";
const std::string kDigestPath = kCachePath + ".digest";

std::string WorkDir() {
    const char* work = std::getenv("VERUZ_TEST_WORK");
    // One name for the table and its rows' processes (those run as /proc/self/exe).
    return std::string(work != nullptr ? work : "/tmp") + "/rel_environment";
}

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
}

void RemoveCache() {
    Shell("rm -rf '" + kCachePath + "' '" + kDigestPath + "'");
}

std::string ReadAll(const std::string& path) {
    std::vector<unsigned char> bytes;
    if (veruz::ReadRegularFile(path, size_t{1} << 30, bytes) != veruz::FileRead::kOk) return {};
    return std::string(bytes.begin(), bytes.end() - 1);
}

int OpenDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    }
    return count;
}

bool OnDevicesim() {
    return veruz::test::CurrentSimProfile() != veruz::test::SimProfile::kNone;
}

// ---- what a row's process does ----

// Standard output of the row's process goes to a file, so the set-up's messages can be read.
std::string StdoutFile() {
    return WorkDir() + "/stdout.txt";
}
std::string Captured() {
    std::fflush(stdout);
    return ReadAll(StdoutFile());
}

struct Outputs {
    uint64_t dewarp = 0;
    uint64_t fusion = 0;
    bool ok = false;
};

// One dewarp and one fusion frame on a new instance; counts the source builds its set-up made.
// Binaries handed to the runtime by each start of RunInstance, in order.
std::vector<int> gBinaryLoads;

Outputs RunInstance(int* sourceBuilds = nullptr) {
    devsim_trace_clear();
    devsim_trace_enable(1);
    void* h = ZMCDeWarpCreate();
    devsim_trace_enable(0);
    int loads = 0;
    for (const std::string& line : devicesim_control::trace_lines()) {
        if (line.rfind("clCreateProgramWithBinary(", 0) == 0) ++loads;
    }
    gBinaryLoads.push_back(loads);
    if (sourceBuilds != nullptr) {
        *sourceBuilds = 0;
        for (const std::string& line : devicesim_control::trace_lines()) {
            if (line.rfind("clCreateProgramWithSource(", 0) == 0) ++*sourceBuilds;
        }
    }
    Outputs out;
    if (h == nullptr) return out;
    reliability::Workload w(h, 11);
    bool dewarpOk = false, fusionOk = false;
    if (w.Init(5, 5) == 1) {
        out.dewarp = w.Dewarp(3, &dewarpOk);
        out.fusion = w.Fuse(3, &fusionOk);
    }
    out.ok = dewarpOk && fusionOk && w.FramesClean();
    ZMCDeWarpUnInit(h);
    ZMCDeWarpDestroy(h);
    return out;
}

// The header and digest a valid set-up wrote, checked without the library's reader.
void ExpectValidCachePair() {
    struct stat st;
    ASSERT_EQ(::lstat(kCachePath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the cache path holds a regular file again";
    EXPECT_LT(st.st_size, off_t{64} << 20);
    const std::string file = ReadAll(kCachePath);
    ASSERT_GT(file.size(), 110u);
    EXPECT_EQ(file.substr(100, 10), std::string("3.3.1\0\0\0\0\0", 10));
    EXPECT_EQ(ReadAll(kDigestPath).size(), 32u);
}

// Temporary names a killed writer `pid` leaves, for the cache file and its digest file.
std::vector<std::string> StaleTemporaries(pid_t pid) {
    const std::string id = std::to_string(pid);
    return {kCachePath + ".tmp." + id + ".0", kCachePath + ".tmp." + id + ".3",
            kDigestPath + ".tmp." + id + ".1"};
}

// A temporary name of a writer that is still running (the row process's parent).
std::string LiveTemporary() {
    return kCachePath + ".tmp." + std::to_string(::getppid()) + ".0";
}

// A program with every kernel of the embedded one, same names and parameters, empty bodies.
std::string StubProgram() {
    std::string text;
    for (const char* at = std::strstr(gkernelSource, "__kernel void "); at != nullptr;
         at = std::strstr(at + 1, "__kernel void ")) {
        const char* body = std::strchr(at, '{');
        if (body == nullptr) break;
        text.append(at, static_cast<size_t>(body - at)).append("{}\n");
    }
    return text;
}

// The embedded program without the kernel `name`.
std::string ProgramWithout(const std::string& name) {
    std::string text = gkernelSource;
    const size_t start = text.find("__kernel void " + name + "(");
    size_t at = text.find('{', start);
    int depth = 0;
    do {
        if (text[at] == '{') ++depth;
        if (text[at] == '}') --depth;
        ++at;
    } while (depth > 0 && at < text.size());
    text.erase(start, at - start);
    return text;
}

// Builds `source` on a fresh engine and writes the cache pair for it, as an earlier set-up would.
void WriteCachePairFor(const std::string& source) {
    OpenCLEngine engine;
    ASSERT_TRUE(engine.Init(0, nullptr, nullptr)) << engine.errorText;
    ASSERT_TRUE(engine.CompileSourceFromCode({source}, kCachePath)) << engine.errorText;
    engine.Release();
}

// A valid pair from a clean start.
void WriteValidPair() {
    RemoveCache();
    const Outputs out = RunInstance();
    ASSERT_TRUE(out.ok);
}

std::string DeviceHeader() {
    OpenCLEngine engine;
    EXPECT_TRUE(engine.Init(0, nullptr, nullptr));
    char version[veruz::kCacheVersionFieldSize] = {};
    clGetDeviceInfo(engine.device, CL_DEVICE_VERSION, sizeof(version), version, nullptr);
    engine.Release();
    return veruz::MakeCacheHeader(version);
}

// Drops root for the row: the unprivileged user may not create files in the root-owned cache
// directory (mode 0755), but owns the provisioned files (mode 0666; a link's target).
void BecomeNobody() {
    ASSERT_EQ(::chmod(kCacheDir.c_str(), 0755), 0);
    for (const std::string& path : {kCachePath, kDigestPath}) {
        if (::access(path.c_str(), F_OK) == 0) {
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            }
        }
    }
    if (::geteuid() == 0) {
        // The runtime compiler's cache, made by root so far, must stay writable.
        if (const char* pocl = std::getenv("POCL_CACHE_DIR")) {
            Shell(std::string("chmod -R a+rwX '") + pocl + "'");
        }
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    } else {
        ASSERT_EQ(::chmod(kCacheDir.c_str(), 0555), 0);
    }
    const int probe = ::open((kCacheDir + "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_LT(probe, 0) << "the cache directory must refuse new files for this row";
}

struct Row {
    const char* name;
    bool devicesim;                 // runs on the emulated runtime of the test's profile
    std::string libraryPath;        // LD_LIBRARY_PATH of the row's process ("" : unset)
    std::function<void()> prepare;  // leaves the environment (after the golden run)
    std::function<void(const Outputs& golden)> check;
};

// Rows on the emulated runtime: the golden outputs come from a clean start; `prepare` then sets
// the scene, and `check` runs the set-up in it.
std::vector<Row> Rows() {
    const auto mendedRun = [](int expectedBuilds) {
        return [expectedBuilds](const Outputs& golden) {
            int builds = -1;
            const Outputs out = RunInstance(&builds);
            EXPECT_TRUE(out.ok);
            EXPECT_EQ(out.dewarp, golden.dewarp);
            EXPECT_EQ(out.fusion, golden.fusion);
            EXPECT_EQ(builds, expectedBuilds);
            EXPECT_EQ(Captured().find("error"), std::string::npos) << Captured();
            ExpectValidCachePair();
            // The rewritten pair serves the next start.
            const Outputs again = RunInstance(&builds);
            EXPECT_EQ(builds, 0);
            EXPECT_EQ(again.dewarp, golden.dewarp);
        };
    };
    return {
        {"cache path is a directory", true, "",
         [] {
             RemoveCache();
             ASSERT_EQ(::mkdir(kCachePath.c_str(), 0755), 0);
             veruz::test::WriteFile(kCachePath + "/inside", "x");
         },
         [](const Outputs& golden) {
             int builds = -1;
             const Outputs out = RunInstance(&builds);
             EXPECT_TRUE(out.ok);
             EXPECT_EQ(out.dewarp, golden.dewarp);
             EXPECT_EQ(builds, 1);
             EXPECT_NE(Captured().find("Save bin to " + kCachePath + " error!"), std::string::npos)
                 << Captured();
             struct stat st;
             ASSERT_EQ(::stat(kCachePath.c_str(), &st), 0);
             EXPECT_TRUE(S_ISDIR(st.st_mode)) << "a directory is never removed";
             Shell("rm -rf '" + kCachePath + "'");
         }},
        {"cache path is a FIFO", true, "",
         [] {
             RemoveCache();
             ASSERT_EQ(::mkfifo(kCachePath.c_str(), 0644), 0);
         },
         mendedRun(1)},
        {"cache path is a symlink to /dev/zero", true, "",
         [] {
             RemoveCache();
             ASSERT_EQ(::symlink("/dev/zero", kCachePath.c_str()), 0);
         },
         mendedRun(1)},
        {"sparse 2 GiB file with a matching header", true, "",
         [] {
             RemoveCache();
             veruz::test::WriteFile(kCachePath, DeviceHeader());
             ASSERT_EQ(::truncate(kCachePath.c_str(), off_t{2} << 30), 0);
         },
         [mendedRun](const Outputs& golden) {
             const long before = reliability::ResidentBytes();
             mendedRun(1)(golden);
             EXPECT_LT(reliability::ResidentBytes() - before, 256L << 20)
                 << "the file is never read whole";
         }},
        {"binary cut short after a torn write", true, "",
         [] {
             WriteValidPair();
             const std::string file = ReadAll(kCachePath);
             veruz::test::WriteFile(kCachePath, file.substr(0, 110 + (file.size() - 110) / 3));
         },
         mendedRun(1)},
        {"binary with a zero tail", true, "",
         [] {
             WriteValidPair();
             std::string file = ReadAll(kCachePath);
             std::fill(file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2), file.end(), 0);
             veruz::test::WriteFile(kCachePath, file);
         },
         mendedRun(1)},
        {"binary of other kernels with the same names, with its digest", true, "",
         [] {
             RemoveCache();
             WriteCachePairFor(StubProgram());
         },
         mendedRun(1)},
        {"binary of other kernels with the same names, no digest (earlier version)", true, "",
         [] {
             RemoveCache();
             WriteCachePairFor(StubProgram());
             std::remove(kDigestPath.c_str());
         },
         mendedRun(1)},
        {"binary lacking a kernel, with a digest that vouches for it", true, "",
         [] {
             RemoveCache();
             WriteCachePairFor(ProgramWithout("warpfusion_8bit_ION"));
             // A digest for the real program over these bytes, made by the test's own digest
             // implementation: only the kernel check is left.
             OpenCLEngine engine;
             ASSERT_TRUE(engine.Init(0, nullptr, nullptr));
             const std::string file = ReadAll(kCachePath);
             const uint64_t program = digest_model::ProgramDigest(
                 {gkernelSource, engine.buildOptions, veruz::DeviceIdentity(engine.device)});
             engine.Release();
             veruz::test::WriteFile(kDigestPath, digest_model::Record(file, program));
         },
         [mendedRun](const Outputs& golden) {
             gBinaryLoads.clear();
             mendedRun(1)(golden);
             // The digest vouched for the file, so its binary was tried before the rebuild.
             ASSERT_EQ(gBinaryLoads.size(), 2u);
             EXPECT_EQ(gBinaryLoads[0], 1) << "the binary was never handed to the runtime";
         }},
        {"cache file cut short while it is read", true, "",
         [] {
             WriteValidPair();
             struct stat st;
             ASSERT_EQ(::stat(kCachePath.c_str(), &st), 0);
             gReadsOfThatFile = 0;
             gTruncateOnRead = st.st_ino;
         },
         [mendedRun](const Outputs& golden) {
             mendedRun(1)(golden);
             EXPECT_GE(gReadsOfThatFile.load(), 2) << "the file was cut while it was read";
             gTruncateOnRead = 0;
         }},
        {"read-only directory, both files provisioned and stale", true, "",
         [] {
             RemoveCache();
             WriteCachePairFor(StubProgram());
             BecomeNobody();
         },
         [](const Outputs& golden) {
             int builds = -1;
             const Outputs out = RunInstance(&builds);
             EXPECT_EQ(builds, 1);
             EXPECT_EQ(out.dewarp, golden.dewarp);
             EXPECT_EQ(Captured().find("Save bin"), std::string::npos) << Captured();
             const Outputs again = RunInstance(&builds);
             EXPECT_EQ(builds, 0) << "the files rewritten in place serve the next start";
             EXPECT_EQ(again.fusion, golden.fusion);
         }},
        {"read-only directory, only the cache file provisioned", true, "",
         [] {
             RemoveCache();
             WriteCachePairFor(StubProgram());
             std::remove(kDigestPath.c_str());
             BecomeNobody();
         },
         [](const Outputs& golden) {
             // The first start rewrites the cache file but cannot create its digest file: the
             // error line names the digest file, and the process keeps the digest record, so its
             // later instances load the fresh cache file.
             for (int start = 0; start < 3; ++start) {
                 int builds = -1;
                 const Outputs out = RunInstance(&builds);
                 EXPECT_EQ(builds, start == 0 ? 1 : 0) << "start " << start;
                 EXPECT_EQ(out.fusion, golden.fusion);
                 EXPECT_EQ(out.dewarp, golden.dewarp);
             }
             EXPECT_EQ(Captured(), "Save bin to " + kDigestPath + " error!\n");
             EXPECT_NE(::access(kDigestPath.c_str(), F_OK), 0);
         }},
        {"read-only directory, the cache file a link to the camera's own file elsewhere", true, "",
         [] {
             RemoveCache();
             WriteCachePairFor(StubProgram());
             const std::string victim = WorkDir() + "/victim.bin";
             ASSERT_EQ(::rename(kCachePath.c_str(), victim.c_str()), 0);
             ASSERT_EQ(::symlink(victim.c_str(), kCachePath.c_str()), 0);
             BecomeNobody();  // the link's target becomes the unprivileged user's, writable
         },
         [](const Outputs& golden) {
             const std::string victim = WorkDir() + "/victim.bin";
             const std::string before = ReadAll(victim);
             ASSERT_FALSE(before.empty());
             for (int start = 0; start < 2; ++start) {
                 int builds = -1;
                 const Outputs out = RunInstance(&builds);
                 EXPECT_EQ(builds, 1) << "a link is never written through, nor loaded";
                 EXPECT_EQ(out.dewarp, golden.dewarp);
             }
             EXPECT_EQ(ReadAll(victim), before) << "the file behind the link was written";
             struct stat st;
             ASSERT_EQ(::lstat(kCachePath.c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             EXPECT_NE(Captured().find("Save bin to " + kCachePath + " error!"), std::string::npos)
                 << Captured();
         }},
        {"temporaries left by killed writers", true, "",
         [] {
             RemoveCache();
             // A writer process that no longer exists, and one that does (this row's parent).
             const pid_t gone = ::fork();
             if (gone == 0) _exit(0);
             ASSERT_GT(gone, 0);
             ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
             for (const std::string& name : StaleTemporaries(gone))
                 veruz::test::WriteFile(name, "torn");
             veruz::test::WriteFile(LiveTemporary(), "in progress");
             veruz::test::WriteFile(WorkDir() + "/stale-writer", std::to_string(gone));
         },
         [mendedRun](const Outputs& golden) {
             mendedRun(1)(golden);
             const pid_t gone = static_cast<pid_t>(std::stol(ReadAll(WorkDir() + "/stale-writer")));
             for (const std::string& name : StaleTemporaries(gone)) {
                 EXPECT_NE(::access(name.c_str(), F_OK), 0) << name << " is still there";
             }
             EXPECT_EQ(::access(LiveTemporary().c_str(), F_OK), 0) << "a live writer's file went";
             std::remove(LiveTemporary().c_str());
         }},
        {"digest of a build under other options", true, "",
         [] {
             RemoveCache();
             // The same program built with one more (harmless) option: only the options differ.
             OpenCLEngine engine;
             ASSERT_TRUE(engine.Init(0, nullptr, nullptr)) << engine.errorText;
             engine.buildOptions += " -DVERUZ_UNUSED_OPTION=1";
             ASSERT_TRUE(engine.CompileSourceFromCode({gkernelSource}, kCachePath))
                 << engine.errorText;
             engine.Release();
         },
         mendedRun(1)},
        {"digest of a build on another driver version", true, "",
         [] {
             RemoveCache();
             ASSERT_EQ(devsim_set_reported("driver_version", "devsim other driver 9.9"), 1);
             WriteCachePairFor(gkernelSource);
             devsim_set_reported("driver_version", nullptr);
         },
         mendedRun(1)},
        {"engine file reads cut short", true, "", [] {},
         [](const Outputs&) {
             // A program binary file and a source file, each cut while its first read runs.
             OpenCLEngine engine;
             ASSERT_TRUE(engine.Init(0, nullptr, nullptr));
             const std::string source = WorkDir() + "/cut.cl";
             veruz::test::WriteFile(
                 source, std::string("__kernel void k(__global int* a) { a[0] = 1; }\n") +
                             std::string(400, ' '));
             ASSERT_TRUE(engine.CompileSourceFromCode({ReadAll(source)}, ""));
             const std::string binary = WorkDir() + "/cut.bin";
             {
                 size_t size = 0;
                 clGetProgramInfo(engine.program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size,
                                  nullptr);
                 std::string bytes(size, '\0');
                 char* pointer = &bytes[0];
                 clGetProgramInfo(engine.program, CL_PROGRAM_BINARIES, sizeof(pointer), &pointer,
                                  nullptr);
                 veruz::test::WriteFile(binary, bytes);
             }
             const auto armOn = [](const std::string& path) {
                 struct stat st;
                 ASSERT_EQ(::stat(path.c_str(), &st), 0);
                 gCutAtRead = 0;
                 gReadsOfThatFile = 0;
                 gTruncateOnRead = st.st_ino;
             };
             // Not a file to read: refused before anything changes.
             EXPECT_FALSE(engine.LoadBin(WorkDir()));
             EXPECT_NE(engine.program, nullptr) << "a path that cannot be opened keeps the program";
             armOn(binary);
             EXPECT_FALSE(engine.LoadBin(binary));
             EXPECT_EQ(engine.program, nullptr) << "the file was read (in part): the program went";
             EXPECT_FALSE(engine.kernels.empty()) << "the kernels of the earlier program stay";
             armOn(source);
             devsim_trace_clear();
             devsim_trace_enable(1);
             EXPECT_FALSE(engine.CompileSource(std::vector<std::string>{source}, ""));
             devsim_trace_enable(0);
             EXPECT_EQ(engine.errorText, "Read file " + source + " error!");
             for (const std::string& line : devicesim_control::trace_lines()) {
                 EXPECT_NE(line.rfind("clCreateProgramWithSource(", 0), 0u)
                     << "a source read in part is never compiled";
             }
             gTruncateOnRead = 0;
             gCutAtRead = 1;
             EXPECT_FALSE(engine.CompileSource(std::vector<std::string>{WorkDir()}, ""));
             EXPECT_EQ(engine.errorText, "Open file " + WorkDir() + " error!");
             engine.Release();
         }},
        {"allocation failure during the set-up", true, "", [] { WriteValidPair(); },
         [](const Outputs& golden) {
             if (!VERUZ_TEST_FAILING_NEW) GTEST_SKIP() << "the sanitizer owns operator new";
             gFailAllocationsFrom = 64 * 1024;
             void* h = ZMCDeWarpCreate();
             gFailAllocationsFrom = 0;
             if (h != nullptr) {
                 ZMCDeWarpDestroy(h);
             }
             const Outputs out = RunInstance();
             EXPECT_EQ(out.dewarp, golden.dewarp) << "a later instance works";
         }},
    };
}

// Rows on another runtime, or none: nothing to compare outputs with.
std::vector<Row> LoaderRows() {
    return {
        {"the library search finds this library as libOpenCL.so", false, "self", [] {},
         [](const Outputs&) {
             EXPECT_EQ(ZMCDeWarpCreate(), nullptr);
             cl_uint count = 7;
             EXPECT_EQ(clGetPlatformIDs(0, nullptr, &count), CL_PLATFORM_NOT_FOUND_KHR);
             EXPECT_FALSE(tarnGpuBase::OpenclSymbols::get().openclLoaded);
             EXPECT_EQ(tarnGpuBase::OpenclSymbols::get().clGetPlatformIDs, nullptr);
         }},
        {"host runtime without on-device queues", false, "host", [] {},
         [](const Outputs&) {
             EXPECT_EQ(ZMCDeWarpCreate(), nullptr) << "the process lives and gets no instance";
             OpenCLEngine engine;
             EXPECT_FALSE(engine.Init(0, nullptr, nullptr));
             EXPECT_EQ(engine.errorText, "Create Device Queue error");
             EXPECT_NE(engine.queue, nullptr) << "the steps before it ran";
             EXPECT_TRUE(engine.Release());
         }},
    };
}

const Row* FindRow(const std::string& name) {
    static const std::vector<Row> rows = [] {
        std::vector<Row> all = Rows();
        for (Row& row : LoaderRows()) all.push_back(std::move(row));
        return all;
    }();
    for (const Row& row : rows) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

// ---- the row's own process ----

TEST(EnvironmentRow, Run) {
    const char* name = std::getenv("VERUZ_ENV_ROW");
    if (name == nullptr) GTEST_SKIP() << "runs only as one row's process";
    const Row* row = FindRow(name);
    ASSERT_NE(row, nullptr) << name;
    // Files the unprivileged rows' runtime creates (its compiler cache) stay usable after the drop.
    if (std::string(name).find("read-only") != std::string::npos) ::umask(0);
    ASSERT_NE(std::freopen(StdoutFile().c_str(), "w", stdout), nullptr);
    Outputs golden;
    if (row->devicesim) {
        // The clean start also brings the runtime up, so its own descriptors are counted below.
        RemoveCache();
        golden = RunInstance();
        ASSERT_TRUE(golden.ok);
        row->prepare();
        if (::testing::Test::HasFatalFailure()) return;
    }
    const int descriptors = OpenDescriptors();
    row->check(golden);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptors left open";
    if (row->devicesim) {
        EXPECT_EQ(devsim_live_count("all"), 0) << devicesim_control::live_summary();
    }
}

// ---- the table, one process per row ----

// Runs this program again for one row, with the row's library path; kills it after `limit`.
// Returns the exit status, or -1 when it had to be killed.
int RunRowProcess(const Row& row, std::chrono::seconds limit, std::string* how) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("VERUZ_ENV_ROW=", 0) == 0) continue;
        if (!row.libraryPath.empty() && entry.rfind("LD_LIBRARY_PATH=", 0) == 0) continue;
        if (!row.libraryPath.empty() && entry.rfind("VERUZ_SIM_PROFILE=", 0) == 0) continue;
        env.push_back(entry);
    }
    env.push_back(std::string("VERUZ_ENV_ROW=") + row.name);
    if (row.libraryPath == "self") {
        // A directory whose libOpenCL.so is this library.
        const std::string dir = WorkDir() + "/self-as-opencl";
        Shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
        EXPECT_EQ(::symlink(VERUZ_LIBRARY_FILE, (dir + "/libOpenCL.so").c_str()), 0);
        env.push_back("LD_LIBRARY_PATH=" + dir);
    }
    if (std::string(row.name).find("read-only") != std::string::npos) {
        // The unprivileged user needs a runtime compiler cache it may write.
        const std::string pocl = WorkDir() + "/pocl-cache-nobody";
        Shell("mkdir -p '" + pocl + "' && chmod 0777 '" + pocl + "'");
        env.push_back("POCL_CACHE_DIR=" + pocl);
        Shell("chmod 0777 '" + WorkDir() + "'");
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    char filter[] = "--gtest_filter=EnvironmentRow.Run";
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter, nullptr};

    const pid_t child = ::fork();
    if (child == 0) {
        ::execve(self, argv, envp.data());
        _exit(127);
    }
    if (child < 0) return -2;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            *how = "hung: killed after the time limit";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFSIGNALED(status)) {
        *how = std::string("crashed: ") + strsignal(WTERMSIG(status));
        return -1;
    }
    *how = "exit status " + std::to_string(WEXITSTATUS(status));
    return WEXITSTATUS(status);
}

class Environment : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("VERUZ_ENV_ROW") != nullptr) GTEST_SKIP();
        const char* build = std::getenv("VERUZ_BUILD_DIR");
        if (build == nullptr || kCacheDir.rfind(std::string(build) + "/", 0) != 0) {
            GTEST_SKIP() << "cache directory " << kCacheDir << " is not in the build tree";
        }
        Shell("mkdir -p '" + WorkDir() + "' '" + kCacheDir + "'");
    }
    void TearDown() override {
        if (std::getenv("VERUZ_ENV_ROW") != nullptr) return;
        ::chmod(kCacheDir.c_str(), 0755);
        RemoveCache();
    }
    static void RunRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            std::string how;
            const int status = RunRowProcess(row, std::chrono::seconds(120), &how);
            EXPECT_EQ(status, 0) << how << "; the row's own output: " << ReadAll(StdoutFile());
            ::chmod(kCacheDir.c_str(), 0755);
            RemoveCache();
        }
    }
};

TEST_F(Environment, CacheFileRows) {
    ASSERT_TRUE(OnDevicesim()) << "the cache rows run on the emulated runtime";
    RunRows(Rows());
}

// Independent of the emulated profile: run once, with the Qualcomm-like suite.
TEST_F(Environment, RuntimeLoaderRows) {
    if (!veruz::test::OnQualcommProfile()) GTEST_SKIP() << "runs with the qualcomm suite";
    RunRows(LoaderRows());
}

}  // namespace
