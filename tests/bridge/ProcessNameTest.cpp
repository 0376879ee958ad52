#include "bridge/platform/ProcessName.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ownExecutableName()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    const std::string full(path, static_cast<std::size_t>(n));
    return full.substr(full.rfind('/') + 1);
}

TEST(ProcessNameTest, NamesALocalProcessByItsExecutable)
{
    EXPECT_EQ(executableNameOfProcess(getpid()), ownExecutableName());
    EXPECT_EQ(executableNameOfProcess(0), "");
    EXPECT_EQ(executableNameOfProcess(-4), "");
    // Far above pid_max: no such process.
    EXPECT_EQ(executableNameOfProcess(1L << 40), "");
}

// A program replaced on disk while it runs (an upgrade) must keep its name,
// without the kernel's " (deleted)" mark.
TEST(ProcessNameTest, ExecutableDeletedWhileRunningKeepsItsName)
{
    char dir[] = "/tmp/vav-procname-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string copy = std::string(dir) + "/sleeper-tool";
    {
        std::ifstream in("/bin/sleep", std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(chmod(copy.c_str(), 0700), 0);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        // The write end closes on exec, which tells the parent exec is done.
        fcntl(ready[1], F_SETFD, FD_CLOEXEC);
        execl(copy.c_str(), "sleeper-tool", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 0); // end of file: exec happened
    close(ready[0]);

    unlink(copy.c_str());
    rmdir(dir);
    const std::string name = executableNameOfProcess(child);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(name, "sleeper-tool");
}

} // namespace
