/*
 * Carries a signal from its handler into the event loop: the handler writes the signal number as
 * one byte to a socket pair, and a notifier on the other end reads it and emits the Qt signal. The
 * descriptors are file-wide because a handler gets no object pointer. They exist before the
 * handlers are installed; if the pair cannot be made, the default actions stay.
 */
#include "services/platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int fds[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Async-signal-safe; a full socket already holds a request.
    [[maybe_unused]] const ssize_t written = ::write(fds[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (fds[0] < 0)
        return;
    // Before the descriptors are closed, or a late signal would write to a closed one.
    for (int signal : kSignals)
        ::signal(signal, SIG_DFL);
    unwatch();
    ::close(fds[0]);
    ::close(fds[1]);
    fds[0] = fds[1] = -1;
}

void TerminationSignals::watch()
{
    if (fds[0] < 0 || notifier_)
        return;
    // A byte written before now makes the socket readable at once.
    notifier_ = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
}

void TerminationSignals::unwatch()
{
    delete notifier_;
    notifier_ = nullptr;
}

void TerminationSignals::onReadable()
{
    unsigned char byte = 0;
    // The socket is non-blocking, so the loop ends once it is drained.
    while (::read(fds[0], &byte, 1) == 1) {
        requested_ = true;
        Q_EMIT terminationRequested(byte);
    }
}
