/*
 * Shows an export failure in a modal warning box and returns only once the user has closed it.
 */
#include "apps/mapper/IMapperMessages.h"

#include <QMessageBox>

void MessageBoxMapperMessages::showExportError(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::NoButton);
    // Keeps characters such as "<" in the message from being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("If this issue persists, please contact "
                                          "<a href=\"https://support.virovov.invalid/\">Vav Support</a>."));
    box.addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    box.exec();
}
