// The frames of the end-to-end suites sit between inaccessible pages: an access right after the
// last page (or right before the first byte) faults. Each probe runs in a child process that
// reports the faulting address through a pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "support/frames.h"
#include "tests/reliability/reliability_support.h"

namespace {

int gReportFd = -1;

void OnFault(int, siginfo_t* info, void*) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (write(gReportFd, &address, sizeof(address)) != sizeof(address)) _exit(3);
    _exit(42);
}

struct ProbeResult {
    int exitCode;         // 42: faulted; 0: the write went through
    uintptr_t faultedAt;  // address of the fault
};

// Writes one byte at `target` in a child process.
ProbeResult Probe(volatile unsigned char* target) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, 0};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        gReportFd = fds[1];
        struct sigaction sa {};
        sa.sa_sigaction = OnFault;
        sa.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &sa, nullptr);
        sigaction(SIGBUS, &sa, nullptr);
        *target = 0x5a;
        _exit(0);
    }
    close(fds[1]);
    uintptr_t address = 0;
    const ssize_t got = read(fds[0], &address, sizeof(address));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return {code, got == sizeof(address) ? address : 0};
}

TEST(GuardedFrame, WriteOnePagePastTheEndFaults) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (const size_t size : {page * 3, page * 3 + 100, size_t{1}}) {
        SCOPED_TRACE(size);
        veruz::Frame f(size);
        ASSERT_TRUE(f.ok());
        const size_t mappedEnd = (size + page - 1) / page * page;
        unsigned char* guard = f.data() + mappedEnd;

        const ProbeResult past = Probe(guard);
        EXPECT_EQ(past.exitCode, 42);
        EXPECT_EQ(past.faultedAt, reinterpret_cast<uintptr_t>(guard));
        EXPECT_EQ(Probe(guard + page - 1).exitCode, 42);  // the whole guard page

        EXPECT_EQ(Probe(f.data() + size - 1).exitCode, 0);  // the last byte is the frame's
        EXPECT_TRUE(reliability::SlackIsZero(f));           // the child's writes stayed there
    }
}

TEST(GuardedFrame, WriteBeforeTheFirstByteFaultsWithTheLeadingGuard) {
    veruz::Frame f(8192, VERUZ_FRAME_GUARD_BEFORE | VERUZ_FRAME_GUARD_AFTER);
    ASSERT_TRUE(f.ok());
    const ProbeResult before = Probe(f.data() - 1);
    EXPECT_EQ(before.exitCode, 42);
    EXPECT_EQ(before.faultedAt, reinterpret_cast<uintptr_t>(f.data() - 1));
    EXPECT_EQ(Probe(f.data() + 8192).exitCode, 42);
    EXPECT_EQ(Probe(f.data()).exitCode, 0);
}

TEST(GuardedFrame, SlackBytesAreOutsideTheDescriptor) {
    // A write into the slack of the last page is visible in the mapping but is not part of the
    // file: the frame's descriptor still ends at its size, and SlackIsZero reports the write.
    veruz::Frame f(100);
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE(reliability::SlackIsZero(f));
    f.data()[150] = 1;
    EXPECT_FALSE(reliability::SlackIsZero(f));
    EXPECT_EQ(lseek(f.fd(), 0, SEEK_END), 100);
    unsigned char b = 0xff;
    EXPECT_EQ(pread(f.fd(), &b, 1, 150), 0);
}

}  // namespace
