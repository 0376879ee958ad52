#pragma once

class GestureOverlay;

// What the armband manager window needs of the application object that owns
// it: the gesture overlay its list moves between screens, and the
// getting-started guide it hands the user to. The application implements it
// and passes itself in.
class IVavArmbandsWindowHost {
public:
    virtual ~IVavArmbandsWindowHost() = default;

    // The gesture overlay, built before the window; null when there is none
    // (the list's "next screen" action then does nothing).
    virtual GestureOverlay* gestureOverlay() = 0;
    // Opens the getting-started guide on its first page.
    virtual void showGettingStartedGuide() = 0;
};
