/*
 * Answers each prompt with a modal dialog built on the spot, so the caller waits in a nested event
 * loop until the user has decided.
 */
#include "shell/MessageBoxConnectorPrompts.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

bool MessageBoxConnectorPrompts::askQuestion(const QString& text, const QString& acceptLabel)
{
    // A connector's name is part of the text: never read it as markup.
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), text, QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* accept = box.addButton(acceptLabel, QMessageBox::AcceptRole);
    accept->setObjectName(QStringLiteral("acceptButton"));
    box.setDefaultButton(accept);
    // Escape and the window's close button therefore count as Cancel.
    box.setEscapeButton(cancel);
    box.exec();
    // Compared by pointer, because exec() returns an opaque value for buttons added with custom
    // text.
    return box.clickedButton() == accept;
}

void MessageBoxConnectorPrompts::showCriticalError(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString MessageBoxConnectorPrompts::chooseFile(const QString& caption, const QString& directory, const QString& filter)
{
    // A cancelled dialog gives a null string.
    return QFileDialog::getOpenFileName(nullptr, caption, directory, filter);
}
