#pragma once

class QMessageBox;
class QUrl;

// Opens a web page of a link the user chose in the desktop's browser. A page
// whose address is only a placeholder (a host under the reserved ".invalid"
// domain: the maker's sites are not known to this build) is not handed on,
// and one that no browser takes is not lost without a word: either way a box
// shows the address, which the user can copy. The box does not block; a
// second link that fails while it is open shows in the same box. Main thread
// only.
void openLink(const QUrl& url);

// The box of the last link that could not be opened while it is open, else
// nullptr.
QMessageBox* openLinkBox();
