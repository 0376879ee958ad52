#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ControlAgentManager;
class IHandOffChannel;

// The running instance's half of the hand-off: once a second, takes a path
// that a second start left in the block, frees the block and offers the
// connector for installation. While that question is open (it runs a nested
// event loop, in which this timer keeps firing) no further path is taken: the
// next one waits in the block until the answer, and later writers behind it.
//
// GUI thread only.
class InstallScriptPoller : public QObject {
    Q_OBJECT

public:
    using Prompt = std::function<void(const QString& path)>;

    // Attaches to this user's hand-off block, which main made before App,
    // and offers each path through `manager`. Without a block (main could
    // not make it, or this is a test's App) the poller stays idle.
    explicit InstallScriptPoller(ControlAgentManager* manager, QObject* parent = nullptr);
    // `channel` is not owned.
    InstallScriptPoller(IHandOffChannel* channel, Prompt prompt, QObject* parent = nullptr);
    ~InstallScriptPoller() override;

    // Polls every 1000 ms from now on (a coarse timer).
    void start();
    // One round; the timer calls it.
    void poll();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::unique_ptr<IHandOffChannel> ownChannel_;
    IHandOffChannel* channel_ = nullptr;
    Prompt prompt_;
    int timerId_ = 0;
    bool prompting_ = false;
};
