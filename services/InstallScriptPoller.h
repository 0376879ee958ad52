#pragma once

#include <QByteArray>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>

class ControlAgentManager;
class IHandOffChannel;

// The running instance's half of the hand-off: once a second, takes a path
// that a second start left in the block and frees the block at once, so that
// a second start never waits on this instance's boxes; the paths taken wait
// in a queue and are offered for installation one at a time, each once no
// modal box (the question itself, the about box, the dongle box, ...) is
// open. A question runs a nested event loop in which this timer keeps firing:
// paths that come meanwhile are taken and queued behind it.
//
// A path is bytes from the block to the file system, never decoded: a name
// that is not valid text in the locale's encoding still names its file. Only
// absolute paths are taken (second starts make theirs absolute; a relative
// one would resolve against this process's folder, not the writer's).
//
// GUI thread only.
class InstallScriptPoller : public QObject {
    Q_OBJECT

public:
    // Paths waiting for their question at most; past that the block is left
    // full, and later second starts wait (and give up) as with a busy block.
    static constexpr int kMaxQueued = 32;

    using Prompt = std::function<void(const QByteArray& path)>;
    // Whether a question may be asked now; by default, while no modal box of
    // the program is open.
    using MayAsk = std::function<bool()>;

    // Attaches to this user's hand-off block, which main made before App,
    // and offers each path through `manager`. Without a block (main could
    // not make it, or this is a test's App) the poller stays idle.
    explicit InstallScriptPoller(ControlAgentManager* manager, QObject* parent = nullptr);
    // `channel` is not owned.
    InstallScriptPoller(IHandOffChannel* channel, Prompt prompt, MayAsk mayAsk = nullptr,
                        QObject* parent = nullptr);
    ~InstallScriptPoller() override;

    // Polls every 1000 ms from now on (a coarse timer).
    void start();
    // One round: takes a waiting path into the queue, then asks about the
    // oldest queued one if nothing stands in the way. The timer calls it.
    void poll();

    int queued() const { return static_cast<int>(queue_.size()); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void take();
    void askNext();

    std::unique_ptr<IHandOffChannel> ownChannel_;
    IHandOffChannel* channel_ = nullptr;
    Prompt prompt_;
    MayAsk mayAsk_;
    std::deque<QByteArray> queue_;
    int timerId_ = 0;
    bool prompting_ = false;
};
