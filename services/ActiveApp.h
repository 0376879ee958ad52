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
    // The presentation programs and viewers of Linux desktops.
    LibreOfficeImpress = 8,
    Pdfpc = 9,
    Evince = 10,
    Okular = 11,
};

// The programs a presentation is given with (all but this program itself);
// the presenter steps slides only in these.
inline bool isPresentationApplication(ActiveApp app)
{
    switch (static_cast<int>(app)) {
    case 1: case 2: case 3: case 5: case 6: case 7: case 8: case 9: case 10: case 11: return true;
    default: return false;
    }
}

Q_DECLARE_METATYPE(ActiveApp)
