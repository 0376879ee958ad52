#pragma once

#include <QString>

// The maker's web sites that the menu and the boxes open, without a "/" at
// the end, so that a page's path is appended as it stands. The hosts are
// placeholders under the reserved ".invalid" domain: no page of this program
// leads anywhere until real sites exist.
namespace webpages {
// The connector store ("/").
QString appStoreSite();
// The help pages ("/r/...") and the firmware update page.
QString makerSite();
// The support pages ("/hc/en-us/").
QString supportSite();
} // namespace webpages
