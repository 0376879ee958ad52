#pragma once

#include <QString>

// How the keyboard mapper tells the user that an export failed.
class IMapperMessages {
public:
    virtual ~IMapperMessages() = default;
    virtual void showExportError(const QString& text) = 0;
};

// A modal warning box with a link to the support page and one "Ok" button.
class MessageBoxMapperMessages : public IMapperMessages {
public:
    void showExportError(const QString& text) override;
};
