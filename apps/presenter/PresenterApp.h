#pragma once

#include "apps/IZoomer.h"
#include "apps/presenter/PresentationController.h"
#include "bridge/agents/IVavControlAgent.h"
#include "services/ActiveApp.h"

class AbstractPointerController;
class ActiveOrvs;
class AdvancedGestureProvider;
class IInputBackend;
class ISystemOverlay;
class SystemAppContextDetector;
class SystemGlobalKeyboardMouseEventFilter;
class VezUrezoraUsageReporter;
enum class PresentationAction;

// "Presentation Mode": the built-in agent that makes the armband a
// presentation remote (see PresentationController for the gestures). It
// zooms through the system overlay, sends the slide-stepping arrow keys to
// presentation programs only, follows the presentation preferences and the
// preferred armband, and while active watches the user's own keys and
// clicks: Escape ends a zoom, and presses in a presentation program are
// reported as manual input. The armband is unlocked in hold mode while the
// presenter is active and locked when it stops. Main thread only.
class PresenterApp : public IVavControlAgent, public IZoomer {
    Q_OBJECT

public:
    // Replaceable parts; null means the process-wide one.
    struct Seams {
        IInputBackend* keys = nullptr;
        SystemGlobalKeyboardMouseEventFilter* filter = nullptr;
        ActiveOrvs* orvs = nullptr;
        int waveInHoldMs = 1000;
    };

    // None of the arguments is owned; all outlive the presenter.
    PresenterApp(SystemAppContextDetector* detector, VezUrezoraUsageReporter* reporter, ISystemOverlay* overlay,
                 AbstractPointerController* overlayPointer, AdvancedGestureProvider* provider,
                 QObject* parent = nullptr);
    PresenterApp(SystemAppContextDetector* detector, VezUrezoraUsageReporter* reporter, ISystemOverlay* overlay,
                 AbstractPointerController* overlayPointer, AdvancedGestureProvider* provider, const Seams& seams,
                 QObject* parent = nullptr);
    // Removes the global watch: it must not outlive the X connection.
    ~PresenterApp() override;

    void setVav(QVav* vav) override;

    QString name() const override;
    QString identifier() const override;
    QString filePath() const override { return {}; }
    QString detailsUrl() const override { return {}; }
    QString supportedApplicationName() const override;
    bool functioning() const override { return true; }
    bool developerAgent() const override { return false; }
    bool scriptAgent() const override { return false; }
    Q_INVOKABLE void setUserEnabled(bool enabled) override;
    bool userEnabled() const override { return userEnabled_; }
    void setActive(bool active) override;
    bool isActive() const override { return active_; }
    bool wantsMousePointer() const override { return false; }
    QString iconSource() const override;
    QString inactiveIconSource() const override;
    bool hasOpenAction() const override { return false; }
    void doOpenAction() override {}
    bool appliesTo(const QString& appName, const QString& windowTitle) const override;

    void setZoomCenter(float x, float y) override;
    bool zoom(float factor, bool force) override;

    PresentationController& controller() { return controller_; }

protected:
    void connectVavSignals() override {}

private Q_SLOTS:
    void onActiveAppChanged(ActiveApp activeApp);
    void advanceBuildStep();
    void retractBuildStep();
    void globalKeyDetected(Qt::Key key);
    void globalMouseButtonDetected(Qt::MouseButton button);

private:
    bool inPresentation() const;
    void sendStep(int key, PresentationAction action);
    void reportAction(PresentationAction action);

    SystemAppContextDetector* detector_;
    VezUrezoraUsageReporter* reporter_;
    ISystemOverlay* overlay_;
    IInputBackend* keys_;
    SystemGlobalKeyboardMouseEventFilter* filter_;
    bool userEnabled_ = false;
    bool active_ = false;
    PresentationController controller_;
    bool ignoreNextKey_ = false;
};
