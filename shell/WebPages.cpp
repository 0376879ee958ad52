/*
 * Gives each site's base address as a compile-time string literal, so calls allocate no string
 * data.
 */
#include "shell/WebPages.h"

namespace webpages {

QString appStoreSite()
{
    return QStringLiteral("https://market.virovov.invalid");
}

QString makerSite()
{
    return QStringLiteral("https://www.virovov.invalid");
}

QString supportSite()
{
    return QStringLiteral("https://support.virovov.invalid");
}

} // namespace webpages
