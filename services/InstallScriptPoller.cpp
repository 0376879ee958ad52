/*
 * Moves paths from the shared hand-off block into a queue and offers them to the user one by one.
 * Each timer tick runs poll(), which first empties the block under its lock and then, with the
 * lock released, asks about the oldest queued path. The two halves are separate because a question
 * can last for many ticks, while the block must be free again within one. The channel is either
 * owned, when this code attached it, or borrowed from the caller; with no channel, start() sets no
 * timer.
 */
#include "services/InstallScriptPoller.h"

#include "bridge/agents/ControlAgentManager.h"
#include "services/IHandOffChannel.h"
#include "services/ShellLog.h"
#include "services/platform/SharedMemoryHandOffChannel.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QTimerEvent>

#include <exception>
#include <utility>

namespace {

bool noModalBoxOpen()
{
    return QApplication::activeModalWidget() == nullptr;
}

} // namespace

InstallScriptPoller::InstallScriptPoller(ControlAgentManager* manager, QObject* parent)
    : QObject(parent), mayAsk_(noModalBoxOpen)
{
    auto channel = std::make_unique<SharedMemoryHandOffChannel>();
    if (!channel->attach()) {
        qCDebug(vezShell) << "No hand-off block to poll:" << channel->errorString();
        return;
    }
    // Kept only once attach() has succeeded: channel_ stays null otherwise, which start() and
    // take() read as nothing to poll.
    ownChannel_ = std::move(channel);
    channel_ = ownChannel_.get();
    // Lossless with the program's locale codec (PathBytesCodec.h): the
    // manager's QFile opens the same bytes.
    prompt_ = [manager](const QByteArray& path) { manager->promptInstallConnector(QFile::decodeName(path)); };
}

InstallScriptPoller::InstallScriptPoller(IHandOffChannel* channel, Prompt prompt, MayAsk mayAsk, QObject* parent)
    : QObject(parent), channel_(channel), prompt_(std::move(prompt)), mayAsk_(mayAsk ? std::move(mayAsk) : noModalBoxOpen)
{
}

InstallScriptPoller::~InstallScriptPoller() = default;

void InstallScriptPoller::start()
{
    if (channel_ && timerId_ == 0)
        timerId_ = startTimer(1000, Qt::CoarseTimer);
}

void InstallScriptPoller::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timerId_)
        poll();
    else
        QObject::timerEvent(event);
}

void InstallScriptPoller::poll()
{
    take();
    askNext();
}

void InstallScriptPoller::take()
{
    // The order matters: lock() comes last, so neither early exit leaves the lock held. With 32
    // paths queued the block is not even read.
    if (!channel_ || queue_.size() >= static_cast<size_t>(kMaxQueued) || !channel_->lock())
        return;
    QByteArray taken;
    const QByteArray block = channel_->read();
    if (block.at(0) != '\0') {
        // Up to the first NUL, and never past byte 258: a writer that does
        // not keep to the terminator gets its path cut there.
        const int end = block.indexOf('\0');
        taken = block.left(end < 0 ? IHandOffChannel::kBlockSize - 1 : qMin(end, IHandOffChannel::kBlockSize - 1));
        // Zeroing the whole block marks it free, as a first byte of NUL means empty here. It
        // happens before unlock(), so no path is taken twice.
        channel_->write(QByteArray(IHandOffChannel::kBlockSize, '\0'));
    }
    channel_->unlock();
    if (taken.isEmpty())
        return;
    if (!taken.startsWith('/')) {
        qCWarning(vezShell) << "A connector handed over by a later start is refused: its path" << taken
                            << "is not absolute";
        return;
    }
    queue_.push_back(std::move(taken));
}

void InstallScriptPoller::askNext()
{
    // prompting_ stops a tick that fires inside a running question from asking a second one,
    // whatever mayAsk_ answers.
    if (prompting_ || queue_.empty() || !mayAsk_())
        return;
    // Taken off the queue before the question, because nested ticks may append to the queue
    // meanwhile. A path whose prompt throws is therefore not offered again.
    const QByteArray path = std::move(queue_.front());
    queue_.pop_front();
    prompting_ = true;
    try {
        prompt_(path);
    } catch (const std::exception& e) {
        // Nothing may leave a timer event.
        qCDebug(vezShell) << "Offering" << path << "for installation failed:" << e.what();
    }
    prompting_ = false;
}
