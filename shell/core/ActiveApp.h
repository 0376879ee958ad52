#pragma once

#include <QMetaType>

// Which presentation program or document viewer is in front. The numbers are
// what listeners and reports see; 1 is left free.
enum class ActiveApp : int {
    Unrecognised = 0,
    PowerPoint = 2,
    Prezi = 3,
    ThisProgram = 4,
    GoogleSlides = 5,
    AdobeReader = 6,
    AdobeAcrobat = 7,
};

Q_DECLARE_METATYPE(ActiveApp)
