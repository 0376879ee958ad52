#include "services/InstallScriptPoller.h"

#include "bridge/agents/ControlAgentManager.h"
#include "services/IHandOffChannel.h"
#include "services/ShellLog.h"
#include "services/platform/SharedMemoryHandOffChannel.h"

#include <QApplication>
#include <QDebug>
#include <QTimerEvent>

#include <exception>
#include <utility>

InstallScriptPoller::InstallScriptPoller(ControlAgentManager* manager, QObject* parent) : QObject(parent)
{
    auto channel = std::make_unique<SharedMemoryHandOffChannel>();
    if (!channel->attach()) {
        qCDebug(vezShell) << "No hand-off block to poll:" << channel->errorString();
        return;
    }
    ownChannel_ = std::move(channel);
    channel_ = ownChannel_.get();
    prompt_ = [manager](const QString& path) { manager->promptInstallConnector(path); };
}

InstallScriptPoller::InstallScriptPoller(IHandOffChannel* channel, Prompt prompt, QObject* parent)
    : QObject(parent), channel_(channel), prompt_(std::move(prompt))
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
    // Any modal box counts: the install question would stack on it.
    if (!channel_ || prompting_ || QApplication::activeModalWidget() || !channel_->lock())
        return;
    QByteArray taken;
    const QByteArray block = channel_->read();
    if (block.at(0) != '\0') {
        taken = block;
        taken[IHandOffChannel::kBlockSize - 1] = '\0';
        // Free again before the question: the block holds one path, and the
        // next writer may leave it there while this one is being asked about.
        channel_->write(QByteArray(IHandOffChannel::kBlockSize, '\0'));
    }
    channel_->unlock();
    if (taken.isEmpty())
        return;

    const QString path = QString::fromUtf8(taken.constData());
    prompting_ = true;
    try {
        prompt_(path);
    } catch (const std::exception& e) {
        // Nothing may leave a timer event.
        qCDebug(vezShell) << "Offering" << path << "for installation failed:" << e.what();
    }
    prompting_ = false;
}
