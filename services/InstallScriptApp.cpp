/*
 * Runs the whole hand-off inside the constructor: it takes the first argument, makes it absolute
 * and lets HandOffWriter deliver it, blocking for up to about ten seconds while the block is busy.
 * No event loop is needed, and failures show only as text on standard error.
 */
#include "services/InstallScriptApp.h"

#include "services/HandOffWriter.h"
#include "services/platform/SharedMemoryHandOffChannel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

InstallScriptApp::InstallScriptApp(int& argc, char** argv) : QCoreApplication(argc, argv)
{
    // The raw bytes of the argument: decoding and encoding them again could
    // change a name that is not valid text in the locale's encoding.
    if (argc < 2 || argv[1][0] == '\0') {
        // An empty argument counts as none; made absolute, it would name the current folder
        // itself.
        std::fprintf(stderr, "vez-urezora: Vez Urezora is already running (its icon is in the notification area); "
                             "a start with a connector file hands the file to it\n");
        return;
    }
    const QByteArray argument(argv[1]);
    const QByteArray path = HandOffWriter::absolutePath(argument);
    if (path.isEmpty()) {
        // Only a relative argument can end here, since an absolute one needs no current folder.
        std::fprintf(stderr, "vez-urezora: cannot hand over \"%s\": the current folder is unknown (%s)\n",
                     argument.constData(), std::strerror(errno));
        return;
    }

    SharedMemoryHandOffChannel channel;
    switch (HandOffWriter(channel).write(path)) {
    case HandOffWriter::Result::Written:
        break;
    case HandOffWriter::Result::TooLong:
        std::fprintf(stderr,
                     "vez-urezora: cannot hand \"%s\" to the running Vez Urezora: its full path is %d bytes long, "
                     "and at most %d fit\n",
                     path.constData(), path.size(), IHandOffChannel::kBlockSize - 1);
        break;
    case HandOffWriter::Result::GaveUp:
        std::fprintf(stderr, "vez-urezora: the running Vez Urezora did not take \"%s\" within 10 seconds\n",
                     path.constData());
        break;
    }
}

int runSecondInstance(int& argc, char** argv)
{
    {
        // The inner scope destroys the application object before the exit code is returned.
        InstallScriptApp app(argc, argv);
    }
    return 1;
}
