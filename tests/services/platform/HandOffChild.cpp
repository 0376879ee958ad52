// The other process of the hand-off tests:
//   second <args...>   a second start of the program, as main runs it
//   hold <path>        a running instance's block with <path> pending; waits to be killed
//   lock <file>        takes the file lock; waits to be killed
#include "services/InstallScriptApp.h"
#include "services/platform/FileLock.h"
#include "services/platform/SharedMemoryHandOffChannel.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "second") == 0) {
        int count = argc - 1;
        return runSecondInstance(count, argv + 1);
    }
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        static SharedMemoryHandOffChannel channel;
        if (!channel.createOrReclaim() || !channel.lock())
            return 2;
        QByteArray block(argv[2]);
        block.append(QByteArray(IHandOffChannel::kBlockSize - block.size(), '\0'));
        channel.write(block);
        channel.unlock();
    } else if (argc == 3 && std::strcmp(argv[1], "lock") == 0) {
        static FileLock lock{QString::fromLocal8Bit(argv[2])};
        if (lock.tryLock() != FileLock::Result::Acquired)
            return 2;
    } else {
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
