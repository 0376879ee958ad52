#include "apps/KeyboardController.h"

#include "apps/KeyboardWindow.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/KeyInjection.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "scripting/ScriptVocabulary.h"

namespace {

const char kAgentId[] = "com.virovov.VavKeyboard";
constexpr int kPressAndRelease = 3;
constexpr int kShift = 1;

int keyIndex(const char* word)
{
    // Every word the keyboard sends is in the vocabulary; a missing one would
    // only send nothing, so its message is not wanted.
    return static_cast<int>(ScriptVocabulary::instance().keyboardKeyFromString(word, [](const std::string&) {}));
}

} // namespace

KeyboardController::KeyboardController(VezUrezoraUsageReporter* usageReporter, QObject* parent)
    : ArmbandFollower(parent), parameters_(0.0f), pointer_(&parameters_), usageReporter_(usageReporter)
{
    connect(&pointer_, &AbstractPointerController::positionUpdated, this,
            &KeyboardController::onPointerPositionUpdated);
    connect(&model_, &KeyboardModel::didPressKey, this, &KeyboardController::onKeypress);
    connect(&movement_, &MovementGestureDetector::movementGestureDetectorMovingChanged, this,
            [this] {
                // A moving arm never makes a window; a new one learns the state.
                if (window_)
                    window_->setPointerMoving(movement_.isMoving());
            });
}

KeyboardController::~KeyboardController()
{
    // Leave while deactivate() still runs as ours.
    VavEventDistributor::instance().removeRequester(this);
    if (window_) {
        window_->disconnect(this);
        window_->deleteLater();
    }
}

KeyboardWindow* KeyboardController::window()
{
    if (!window_) {
        window_ = new KeyboardWindow(&model_);
        connect(window_.data(), &QWindow::visibleChanged, this, &KeyboardController::onWindowVisibleChanged);
        window_->setPointerMoving(movement_.isMoving());
    }
    return window_.data();
}

void KeyboardController::setVav(QVav* vav)
{
    ArmbandFollower::setVav(vav);
    movement_.setVav(vav);
}

void KeyboardController::connectVavSignals()
{
    QVav* armband = vav();
    storeConnection(connect(armband, &QVav::poseChanged, this, &KeyboardController::onPose));
    storeConnection(connect(armband, &QVav::armUnsynced, this, [this] { hideWindow(); }));
    storeConnection(connect(armband, &QVav::disconnected, this, [this] { hideWindow(); }));
}

int KeyboardController::priority() const
{
    return dragging_ ? 5 : 3;
}

void KeyboardController::activate()
{
    pointer_.setActive(true);
    if (window_)
        window_->setPointerDotVisible(true);
    report(true);
    // The detector runs whether enabled or not, so this and the disable in
    // deactivate() change nothing; the keyboard still says what it wants.
    movement_.setEnabled(true);
}

void KeyboardController::deactivate()
{
    pointer_.setActive(false);
    if (window_)
        window_->setPointerDotVisible(false);
    pointer_.setPosition(kHomeX, kHomeY);
    report(false);
    movement_.setEnabled(false);
}

void KeyboardController::report(bool active)
{
    if (usageReporter_)
        usageReporter_->reportEmbeddedAgentActiveChanged(kAgentId, active);
}

void KeyboardController::onPointerPositionUpdated()
{
    // Only a window that is up follows the pointer; a moving arm never
    // makes one.
    if (!window_)
        return;
    if (dragging_) {
        const QVector2D delta = pointer_.lastDelta();
        window_->moveBy(delta.x(), delta.y());
    } else {
        window_->movePointerTo(pointer_.x(), pointer_.y());
    }
}

void KeyboardController::onWindowVisibleChanged(bool visible)
{
    if (visible) {
        pointer_.setActive(true);
        VavEventDistributor::instance().addRequester(this);
        pointer_.setPosition(kHomeX, kHomeY);
        return;
    }
    pointer_.setActive(false);
    VavEventDistributor::instance().removeRequester(this);
    dragging_ = false;
    Q_EMIT keyboardDismissed();
    // The next start builds a fresh window. The pointer lets go of this one
    // at once, so a start before the deferred delete never reuses it.
    if (window_) {
        KeyboardWindow* old = window_.data();
        window_.clear();
        old->disconnect(this);
        old->deleteLater();
    }
}

void KeyboardController::onPose(uint64_t, uint pose)
{
    const auto current = static_cast<vav::Pose>(pose);
    if (current == lastPose_)
        return;
    if (current == vav::Pose::Fist) {
        setDragging(true);
        lastPose_ = current;
        return;
    }
    if (lastPose_ == vav::Pose::Fist)
        setDragging(false);
    lastPose_ = current;
}

void KeyboardController::setDragging(bool fistHeld)
{
    if (!window_)
        return;
    dragging_ = fistHeld && window_->canBeginDragging();
    window_->setDragging(dragging_);
    window_->setPointerDotVisible(!dragging_ && isActive());
    if (!dragging_ && isActive())
        pointer_.setPosition(kHomeX, kHomeY);
    VavEventDistributor::instance().arbitrate();
}

void KeyboardController::onKeypress(QString keyText)
{
    sendKey(keyText);
    if (keyText == QLatin1String("return"))
        hideWindow();
}

void KeyboardController::sendKey(const QString& keyText)
{
    if (keyText == QLatin1String("shift"))
        return;
    if (keyText == QLatin1String("question")) {
        sendKeyPress(keyIndex("forwardslash"), kPressAndRelease, kShift);
        return;
    }
    if (keyText == QLatin1String("atsign")) {
        sendKeyPress(keyIndex("2"), kPressAndRelease, kShift);
        return;
    }
    const bool letter = keyText.size() == 1 && keyText.at(0).isLetter();
    const int modifiers = model_.isUppercase() && letter ? kShift : 0;
    sendKeyPress(keyIndex(keyText.toStdString().c_str()), kPressAndRelease, modifiers);
}

void KeyboardController::hideWindow()
{
    if (window_)
        window_->hide();
}
