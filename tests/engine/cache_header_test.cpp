// The cache file header check, the replacing writer and the guarded readers, without a device.
// Every candidate file is placed so that its last byte is the last byte before an inaccessible
// page: a read past the end of the file crashes the test instead of passing unnoticed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "GPUEng/BinaryCacheFile.h"
#include "tests/support/files.h"

namespace {

using veruz::CacheHeaderMatches;
using veruz::kCacheHeaderSize;
using veruz::kCacheVersionFieldSize;
using veruz::test::ReadFile;
using veruz::test::ScratchDir;

// Bytes copied to the end of a readable mapping that is followed by a PROT_NONE page.
class GuardedBytes {
  public:
    explicit GuardedBytes(const std::string& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        dataPages_ = (bytes.size() + page - 1) / page * page;
        if (dataPages_ == 0) dataPages_ = page;
        total_ = dataPages_ + page;
        void* base =
            mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) std::abort();
        base_ = static_cast<unsigned char*>(base);
        if (mprotect(base_ + dataPages_, page, PROT_NONE) != 0) std::abort();
        data_ = base_ + dataPages_ - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
        size_ = bytes.size();
    }
    ~GuardedBytes() { munmap(base_, total_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t dataPages_ = 0;
    size_t total_ = 0;
};

struct DeviceField {
    char field[kCacheVersionFieldSize] = {};
    explicit DeviceField(const std::string& text) { std::memcpy(field, text.data(), text.size()); }
};

const std::string kVersion = "OpenCL 2.0 devsim-3f2a";

std::string ValidFile(const std::string& version, const std::string& binary) {
    std::string file(kCacheHeaderSize, '\0');
    file.replace(0, version.size(), version);
    file.replace(100, 5, "3.3.1");
    return file + binary;
}

bool Matches(const std::string& file, const DeviceField& device) {
    GuardedBytes guarded(file);
    return CacheHeaderMatches(guarded.data(), guarded.size(), device.field);
}

TEST(CacheHeader, AcceptsHeaderOfThisDeviceAndFormat) {
    const DeviceField device(kVersion);
    EXPECT_TRUE(Matches(ValidFile(kVersion, "BINARY"), device));
    EXPECT_TRUE(Matches(ValidFile(kVersion, ""), device)) << "header alone is still a match";
    // The padding after the tag's terminator is not part of the check.
    std::string padded = ValidFile(kVersion, "B");
    padded.replace(106, 4, "XYZW");
    EXPECT_TRUE(Matches(padded, device));
}

TEST(CacheHeader, RejectsOtherVersionTagOrShortFile) {
    const DeviceField device(kVersion);
    struct Case {
        const char* what;
        std::string file;
    };
    std::string tag332 = ValidFile(kVersion, "B");
    tag332[104] = '2';
    std::string tagUnterminated = ValidFile(kVersion, "B");
    tagUnterminated[105] = '9';
    std::string tagEmpty = ValidFile(kVersion, "B");
    tagEmpty.replace(100, 5, 5, '\0');
    // clang-format off
    const Case cases[] = {
        {"other device", ValidFile("OpenCL 2.0 devsim-0000", "B")},
        {"version prefix of the device's", ValidFile(kVersion.substr(0, 10), "B")},
        {"device's version plus more", ValidFile(kVersion + "x", "B")},
        {"empty version", ValidFile("", "B")},
        {"tag 3.3.2", tag332},
        {"tag not terminated", tagUnterminated},
        {"no tag", tagEmpty},
        {"empty file", ""},
        {"109 bytes", ValidFile(kVersion, "").substr(0, 109)},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_FALSE(Matches(c.file, device)) << c.what;
}

TEST(CacheHeader, VersionFieldsWithoutTerminatorCompareWithinTheirHundredBytes) {
    const std::string full(100, 'V');
    const DeviceField device(full);  // fills the device field: no NUL inside it
    EXPECT_TRUE(Matches(ValidFile(full, "B"), device));
    std::string other = ValidFile(full, "B");
    other[99] = 'W';
    EXPECT_FALSE(Matches(other, device));
    EXPECT_FALSE(Matches(ValidFile(full.substr(0, 99), "B"), device));
}

TEST(CacheHeader, EveryTruncationOfAValidHeaderIsRejected) {
    const DeviceField device(kVersion);
    const std::string file = ValidFile(kVersion, "");
    for (size_t length = 0; length < kCacheHeaderSize; ++length) {
        EXPECT_FALSE(Matches(file.substr(0, length), device)) << length;
    }
    EXPECT_FALSE(CacheHeaderMatches(nullptr, 0, device.field));
}

// Single-byte changes of a valid file: rejected exactly when they touch the compared bytes (the
// version text with its terminator, the tag with its terminator).
TEST(CacheHeader, RandomMutationsAreRejectedExactlyWhenTheyTouchComparedBytes) {
    const DeviceField device(kVersion);
    std::mt19937 random(20240611);
    const std::string valid = ValidFile(kVersion, std::string(300, '\x5a'));
    for (int i = 0; i < 4000; ++i) {
        std::string file = valid;
        const size_t at = random() % file.size();
        const char replacement = static_cast<char>(random() % 256);
        if (replacement == file[at]) continue;
        file[at] = replacement;
        const bool inVersion = at <= kVersion.size();  // text plus its terminator
        const bool inTag = at >= 100 && at <= 105;
        EXPECT_EQ(Matches(file, device), !(inVersion || inTag)) << "byte " << at;
    }
}

TEST(CacheHeader, RandomAndOversizedFilesAreHandled) {
    const DeviceField device(kVersion);
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        std::string file(random() % 400, '\0');
        for (char& byte : file) byte = static_cast<char>(random() % 256);
        EXPECT_FALSE(Matches(file, device));
    }
    // A large file with a valid header still matches; the body is not looked at.
    EXPECT_TRUE(Matches(ValidFile(kVersion, std::string(1 << 20, '\xff')), device));
}

TEST(CacheHeader, MadeHeaderIsTheFormat) {
    const DeviceField device(kVersion);
    const std::string header = veruz::MakeCacheHeader(device.field);
    ASSERT_EQ(header.size(), 110u);
    EXPECT_EQ(header, ValidFile(kVersion, ""));
    EXPECT_EQ(header.substr(100), std::string("3.3.1\0\0\0\0\0", 10));
    EXPECT_TRUE(Matches(header + "x", device));
}

// ---- writer ----

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

TEST(CacheWriter, ReplacesTheFileAndLeavesNoTemporary) {
    const std::string dir = ScratchDir("replace");
    const std::string path = dir + "/GPUWarpKernel.bin";
    { std::ofstream(path, std::ios::binary) << std::string(5000, 'o'); }
    const unsigned char body[] = {1, 2, 3, 0, 4};
    ASSERT_TRUE(veruz::WriteFileReplacing(path, "HEAD", body, sizeof(body)));
    EXPECT_EQ(ReadFile(path), std::string("HEAD\x01\x02\x03\x00\x04", 9));
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"GPUWarpKernel.bin"});
}

// A reader that opened the old file keeps reading the old bytes while the new file is written.
TEST(CacheWriter, OpenReaderKeepsSeeingTheCompleteOldFile) {
    const std::string dir = ScratchDir("reader");
    const std::string path = dir + "/GPUWarpKernel.bin";
    const std::string oldBytes(10000, 'a');
    { std::ofstream(path, std::ios::binary) << oldBytes; }
    std::ifstream reader(path, std::ios::binary);
    const std::vector<unsigned char> body(20000, 'b');
    ASSERT_TRUE(veruz::WriteFileReplacing(path, "", body.data(), body.size()));
    const std::string seen((std::istreambuf_iterator<char>(reader)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, oldBytes);
    EXPECT_EQ(ReadFile(path), std::string(20000, 'b'));
}

TEST(CacheWriter, FailsWithoutLeavingAnythingWhenTheDirectoryIsUnusable) {
    const std::string dir = ScratchDir("unusable");
    const std::string notADir = dir + "/plain-file";
    { std::ofstream(notADir) << "x"; }
    const unsigned char body[] = {1};
    EXPECT_FALSE(veruz::WriteFileReplacing(dir + "/missing/GPUWarpKernel.bin", "H", body, 1));
    EXPECT_FALSE(veruz::WriteFileReplacing(notADir + "/GPUWarpKernel.bin", "H", body, 1));
    // The target is a directory: the rename fails and the temporary file is removed again.
    mkdir((dir + "/GPUWarpKernel.bin").c_str(), 0755);
    mkdir((dir + "/GPUWarpKernel.bin/inner").c_str(), 0755);
    EXPECT_FALSE(veruz::WriteFileReplacing(dir + "/GPUWarpKernel.bin", "H", body, 1));
    std::vector<std::string> entries = Entries(dir);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"GPUWarpKernel.bin", "plain-file"}));
}

// Runs `body` in a child process and returns its exit status (-1 when it did not exit normally).
template <typename Body>
int InChild(Body body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(body());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

constexpr uid_t kNobody = 65534;

// Where no new file can be created in the directory, only a regular file the writer owns is
// rewritten in place; a symbolic link (to a file the writer could write) or another user's file
// is left as it is. Root creates files in any directory, so the writer runs in a child that has
// dropped to the unprivileged user "nobody" (uid and gid 65534), for whom the directory is
// read-only.
TEST(CacheWriter, RewritesInPlaceOnlyItsOwnRegularFileWhereNoFileCanBeCreated) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the files their owners";
    struct Row {
        const char* name;
        bool link;    // the cache path is a symbolic link to a file outside the directory
        uid_t owner;  // owner of the file written (or linked to)
        bool rewritten;
    };
    const Row rows[] = {
        {"own regular file", false, kNobody, true},
        {"another user's regular file, writable by all", false, 0, false},
        {"symbolic link to an own file elsewhere", true, kNobody, false},
    };
    const std::string old(7000, 'o');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = ScratchDir("readonly");
        const std::string elsewhere = ScratchDir("readonly_elsewhere");
        const std::string path = dir + "/GPUWarpKernel.bin";
        const std::string file = row.link ? elsewhere + "/victim" : path;
        { std::ofstream(file, std::ios::binary) << old; }
        ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        ASSERT_EQ(chown(file.c_str(), row.owner, row.owner), 0);
        if (row.link) {
            ASSERT_EQ(symlink(file.c_str(), path.c_str()), 0);
        }
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        const int status = InChild([&] {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 10;
            // Creating a file must really be refused here, or the row tests nothing.
            const int probe = open((dir + "/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (probe >= 0) return 11;
            const unsigned char body[] = {9, 8, 7};
            if (veruz::WriteFileReplacing(path, "HEAD", body, sizeof(body)) != row.rewritten) {
                return 12;
            }
            return veruz::WriteFileReplacing(dir + "/absent.bin", "H", body, 1) ? 13 : 0;
        });
        chmod(dir.c_str(), 0755);
        EXPECT_EQ(status, 0) << "10: cannot drop privileges, 11: directory writable, 12: wrong "
                                "result, 13: a missing file was created";
        EXPECT_EQ(ReadFile(file), row.rewritten ? std::string("HEAD\x09\x08\x07", 7) : old);
        EXPECT_EQ(Entries(dir), std::vector<std::string>{"GPUWarpKernel.bin"});
    }
}

// A write that fails for any other reason than a directory refusing new files never falls back
// to rewriting the existing file in place: the old file stays whole, and no temporary is left.
TEST(CacheWriter, OtherFailuresLeaveTheExistingFileUntouched) {
    const std::string old(3000, 'o');
    const std::vector<unsigned char> body(64 * 1024, 'n');
    // A file size limit below the new file's size: the temporary's write fails (EFBIG).
    {
        const std::string dir = ScratchDir("fsize");
        const std::string path = dir + "/GPUWarpKernel.bin";
        { std::ofstream(path, std::ios::binary) << old; }
        const int status = InChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{16 * 1024, 16 * 1024};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
            return veruz::WriteFileReplacing(path, "HEAD", body.data(), body.size()) ? 12 : 0;
        });
        EXPECT_EQ(status, 0) << "10: no limit, 12: reported written";
        EXPECT_EQ(ReadFile(path), old);
        EXPECT_EQ(Entries(dir), std::vector<std::string>{"GPUWarpKernel.bin"});
    }
    // A full file system: a small tmpfs in a mount namespace of the child's own, with every inode
    // taken, so the temporary cannot be created (ENOSPC).
    {
        const std::string dir = ScratchDir("full");
        const std::string path = dir + "/GPUWarpKernel.bin";
        const int status = InChild([&] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,nr_inodes=8") != 0) {
                return 20;  // no mount namespace here
            }
            { std::ofstream(path, std::ios::binary) << old; }
            for (int i = 0; i < 64; ++i) {
                const int fd = open((dir + "/filler" + std::to_string(i)).c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0) break;
                close(fd);
            }
            const int probe = open((dir + "/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (probe >= 0 || errno != ENOSPC) return 11;
            if (veruz::WriteFileReplacing(path, "HEAD", body.data(), body.size())) return 12;
            return ReadFile(path) == old ? 0 : 13;
        });
        if (status == 20) GTEST_SKIP() << "no mount namespace for the full file system row";
        EXPECT_EQ(status, 0) << "11: file system not full, 12: reported written, 13: the "
                                "existing file was changed";
    }
}

// ---- the data is on the disk before the new file takes the old one's name ----

// Interposed write, fsync and rename: while armed, files written and not yet flushed are noted
// by inode, and a rename of such a file is counted.
std::atomic<bool> gWatchFlushes{false};
std::mutex gFlushMutex;
std::vector<ino_t> gUnflushed;
int gRenames = 0;
int gRenamesUnflushed = 0;
std::atomic<bool> gKillAtFsync{false};

ino_t InodeOf(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_ino : 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (gWatchFlushes.load()) {
        if (const ino_t inode = InodeOf(fd)) {
            std::lock_guard<std::mutex> lock(gFlushMutex);
            if (std::find(gUnflushed.begin(), gUnflushed.end(), inode) == gUnflushed.end()) {
                gUnflushed.push_back(inode);
            }
        }
    }
    return static_cast<ssize_t>(syscall(SYS_write, fd, data, size));
}

extern "C" int fsync(int fd) {
    if (gKillAtFsync.load()) raise(SIGKILL);  // a writer killed before its rename
    if (gWatchFlushes.load()) {
        const ino_t inode = InodeOf(fd);
        std::lock_guard<std::mutex> lock(gFlushMutex);
        gUnflushed.erase(std::remove(gUnflushed.begin(), gUnflushed.end(), inode),
                         gUnflushed.end());
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) {
    if (gWatchFlushes.load()) {
        struct stat st;
        std::lock_guard<std::mutex> lock(gFlushMutex);
        ++gRenames;
        if (stat(from, &st) == 0 &&
            std::find(gUnflushed.begin(), gUnflushed.end(), st.st_ino) != gUnflushed.end()) {
            ++gRenamesUnflushed;
        }
    }
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

TEST(CacheWriter, FlushesTheNewFileBeforeItsRename) {
    const std::string dir = ScratchDir("flush");
    const std::string path = dir + "/GPUWarpKernel.bin";
    { std::ofstream(path, std::ios::binary) << "old"; }
    const std::vector<unsigned char> body(100000, 'b');
    gRenames = gRenamesUnflushed = 0;
    gUnflushed.clear();
    gWatchFlushes = true;
    const bool written = veruz::WriteFileReplacing(path, "HEAD", body.data(), body.size());
    gWatchFlushes = false;
    ASSERT_TRUE(written);
    EXPECT_EQ(gRenames, 1);
    EXPECT_EQ(gRenamesUnflushed, 0) << "renamed before its data was flushed";
    EXPECT_EQ(ReadFile(path).size(), 4 + body.size());
}

// A writer killed between creating and renaming its temporary leaves it behind; the next write
// of the same file removes the temporaries of writers that no longer exist, and only those.
TEST(CacheWriter, RemovesTemporariesOfWritersThatNoLongerExist) {
    const std::string dir = ScratchDir("stale");
    const std::string path = dir + "/GPUWarpKernel.bin";
    const unsigned char body[] = {1, 2, 3};
    pid_t killed = 0;
    for (const std::string& target : {path, path + ".digest"}) {
        killed = fork();
        ASSERT_GE(killed, 0);
        if (killed == 0) {
            gKillAtFsync = true;
            veruz::WriteFileReplacing(target, "HEAD", body, sizeof(body));
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(killed, &status, 0), killed);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was to be killed at its flush";
    }
    const std::string dead = std::to_string(killed);
    const std::string bin = "GPUWarpKernel.bin";
    struct Leftover {
        std::string name;
        bool removed;
    };
    const std::vector<Leftover> planted = {
        {bin + ".tmp." + dead + ".7", true},
        {bin + ".tmp." + std::to_string(getppid()) + ".0", false},  // a live writer
        {bin + ".tmp." + std::to_string(getpid()) + ".99", false},  // this process's own
        {bin + ".tmp." + dead, false},                              // not such a name
        {bin + ".tmp." + dead + ".1x", false},
        {bin + ".tmp.x" + dead + ".1", false},
        {"other.bin.tmp." + dead + ".0", false},
    };
    for (const Leftover& leftover : planted) {
        std::ofstream(dir + "/" + leftover.name) << "x";
    }
    std::vector<std::string> before = Entries(dir);
    EXPECT_EQ(before.size(), planted.size() + 2) << "the killed writers left their temporaries";

    ASSERT_TRUE(veruz::WriteFileReplacing(path, "HEAD", body, sizeof(body)));
    ASSERT_TRUE(veruz::WriteFileReplacing(path + ".digest", "", body, sizeof(body)));
    std::vector<std::string> expected = {bin, bin + ".digest"};
    for (const Leftover& leftover : planted) {
        if (!leftover.removed) expected.push_back(leftover.name);
    }
    std::vector<std::string> entries = Entries(dir);
    std::sort(entries.begin(), entries.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
}

// ---- guarded reads ----

TEST(CacheReader, OnlyRegularFilesWithinTheLimitAreRead) {
    const std::string dir = ScratchDir("reader_kinds");
    const std::string regular = dir + "/regular";
    { std::ofstream(regular, std::ios::binary) << std::string("abc\0def", 7); }
    std::vector<unsigned char> bytes;
    ASSERT_EQ(veruz::ReadRegularFile(regular, 100, bytes), veruz::FileRead::kOk);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("abc\0def\0", 8))
        << "the data and one zero byte after it";
    EXPECT_EQ(veruz::ReadRegularFile(regular, 6, bytes), veruz::FileRead::kCannotOpen)
        << "one byte over the limit";

    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir + "/zero";
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    const std::string sparse = dir + "/sparse";
    {
        std::ofstream(sparse, std::ios::binary) << "x";
        ASSERT_EQ(truncate(sparse.c_str(), off_t{2} << 30), 0);
    }
    alarm(20);  // a blocking open of the FIFO would hang here
    for (const std::string& path : {dir, fifo, zero, sparse, dir + "/missing"}) {
        EXPECT_EQ(veruz::ReadRegularFile(path, veruz::kCacheFileSizeLimit, bytes),
                  veruz::FileRead::kCannotOpen)
            << path;
        const char version[kCacheVersionFieldSize] = "OpenCL 2.0 x";
        EXPECT_FALSE(veruz::ReadMatchingCacheFile(path, version, bytes)) << path;
    }
    alarm(0);
}

// A file of exactly the limit is read; one byte more is refused. The cache file rows are sparse
// files with a valid header, so the 64 MiB cost no disk space.
TEST(CacheReader, SizeLimitHoldsFilesOfExactlyTheLimit) {
    const std::string dir = ScratchDir("reader_limit");
    const DeviceField device(kVersion);
    const std::string path = dir + "/GPUWarpKernel.bin";
    const size_t limit = veruz::kCacheFileSizeLimit;
    for (const size_t size : {limit, limit + 1}) {
        { std::ofstream(path, std::ios::binary) << ValidFile(kVersion, "x"); }
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
        std::vector<unsigned char> bytes;
        EXPECT_EQ(veruz::ReadMatchingCacheFile(path, device.field, bytes), size <= limit) << size;
        EXPECT_EQ(bytes.size(), size <= limit ? size : 0u);
        EXPECT_EQ(veruz::ReadRegularFile(path, limit, bytes) == veruz::FileRead::kOk, size <= limit)
            << size;
    }
    const std::string small = dir + "/small";
    { std::ofstream(small, std::ios::binary) << "seven b"; }
    std::vector<unsigned char> bytes;
    EXPECT_EQ(veruz::ReadRegularFile(small, 7, bytes), veruz::FileRead::kOk);
    EXPECT_EQ(veruz::ReadRegularFile(small, 6, bytes), veruz::FileRead::kCannotOpen);
}

TEST(CacheReader, HeaderIsCheckedBeforeTheBinaryIsRead) {
    const std::string dir = ScratchDir("reader_header");
    const std::string path = dir + "/GPUWarpKernel.bin";
    const DeviceField device(kVersion);
    const std::string file = ValidFile(kVersion, std::string(5000, '\x42'));
    { std::ofstream(path, std::ios::binary) << file; }
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(veruz::ReadMatchingCacheFile(path, device.field, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), file) << "the whole file, no extra byte";
    const DeviceField other("OpenCL 2.0 other");
    EXPECT_FALSE(veruz::ReadMatchingCacheFile(path, other.field, bytes));
    EXPECT_TRUE(bytes.empty());
    { std::ofstream(path, std::ios::binary) << file.substr(0, 109); }
    EXPECT_FALSE(veruz::ReadMatchingCacheFile(path, device.field, bytes));
}

// ---- digests ----

TEST(CacheDigest, FnvOneAIsTheStandardFunction) {
    // Published FNV-1a 64-bit test vectors.
    EXPECT_EQ(veruz::Fnv1a64("", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(veruz::Fnv1a64("a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(veruz::Fnv1a64("foobar", 6), 0x85944171f73967e8ull);
}

TEST(CacheDigest, RecordMatchesOnlyItsFileAndProgram) {
    const std::string file = ValidFile(kVersion, "binary bytes");
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    const uint64_t program = veruz::ProgramDigest({"kernel text"}, "-cl-std=CL2.0", "device");
    const std::string made = veruz::MakeCacheDigestRecord(bytes, file.size(), program);
    ASSERT_EQ(made.size(), 32u);
    EXPECT_EQ(made.substr(0, 8), "VZDIGST1");
    const std::vector<unsigned char> record(made.begin(), made.end());
    EXPECT_TRUE(veruz::CacheDigestRecordMatches(record, bytes, file.size(), program));
    EXPECT_FALSE(veruz::CacheDigestRecordMatches(record, bytes, file.size() - 1, program));
    EXPECT_FALSE(veruz::CacheDigestRecordMatches(record, bytes, file.size(), program + 1));
    for (size_t i = 0; i < file.size(); ++i) {
        std::string changed = file;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(veruz::CacheDigestRecordMatches(
            record, reinterpret_cast<const unsigned char*>(changed.data()), file.size(), program))
            << "byte " << i;
    }
    for (size_t length : std::initializer_list<size_t>{0, 31, 33}) {
        std::vector<unsigned char> cut(record);
        cut.resize(length, 0);
        EXPECT_FALSE(veruz::CacheDigestRecordMatches(cut, bytes, file.size(), program)) << length;
    }
}

// Known answers, computed by an independent model of the format (the header's description of
// the lanes, FNV-1a and the record layout): a 187-byte cache file (five 32-byte blocks and a
// 27-byte tail) of the 110-byte header for kVersion and the bytes 3, 10, 17, ... (i * 7 + 3).
TEST(CacheDigest, RecordOfAFixedFileIsTheKnownAnswer) {
    std::string binary;
    for (int i = 0; i < 77; ++i) binary.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    const std::string file = ValidFile(kVersion, binary);
    ASSERT_EQ(file.size(), 187u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    EXPECT_EQ(veruz::FileDigest64(bytes, file.size()), 0xf798c3ca44e75afbull);
    const uint64_t program = veruz::ProgramDigest({"kernel text"}, "-cl-std=CL2.0", "device");
    EXPECT_EQ(program, 0xeb09e1eb5eb9c429ull);
    const std::string record = veruz::MakeCacheDigestRecord(bytes, file.size(), program);
    std::string hex;
    for (char c : record) {
        static const char kDigits[] = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    EXPECT_EQ(hex,
              "565a444947535431"   // "VZDIGST1"
              "bb00000000000000"   // 187, little-endian
              "fb5ae744cac398f7"   // the file digest
              "29c4b95eebe109eb")  // the program digest
        << "digest record";
}

TEST(CacheDigest, ProgramDigestSeesTextOptionsAndDeviceApart) {
    const uint64_t base = veruz::ProgramDigest({"ab"}, "", "dev");
    EXPECT_NE(base, veruz::ProgramDigest({"a", "b"}, "", "dev")) << "text boundaries count";
    EXPECT_NE(base, veruz::ProgramDigest({"ab"}, "-cl-std=CL2.0", "dev"));
    EXPECT_NE(base, veruz::ProgramDigest({"ab"}, "", "dev2"));
    EXPECT_NE(base, veruz::ProgramDigest({"a"}, "b", "dev")) << "options are not program text";
    EXPECT_EQ(base, veruz::ProgramDigest({"ab"}, "", "dev"));
}

TEST(KernelNames, EveryKernelDefinitionAtALineStart) {
    const char* text =
        "__kernel void first(__global int* a) {}\n"
        "  __kernel void indented() {}\n"
        "/* __kernel void commented() */\n"
        "static void helper() {}\n"
        "__kernel void second_2(int x)\n"
        "{}\n"
        "__kernel void ";
    EXPECT_EQ(veruz::KernelNamesIn(text), (std::vector<std::string>{"first", "second_2"}));
    EXPECT_TRUE(veruz::KernelNamesIn("").empty());
    EXPECT_TRUE(veruz::KernelNamesIn(nullptr).empty());
}

}  // namespace
