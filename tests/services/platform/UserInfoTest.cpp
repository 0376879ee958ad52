// The user's display name from the password database's GECOS field.

#include "services/platform/GecosUserInfo.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <unistd.h>

namespace {

TEST(GecosUserInfoTest, TheFullNameIsTheTextBeforeTheFirstCommaTrimmed)
{
    const struct {
        QByteArray gecos;
        QString name;
    } rows[] = {
        {"Ann Example,Room 4,555-1234,555-9876,", QStringLiteral("Ann Example")},
        {"Ann Example", QStringLiteral("Ann Example")},
        {"  Ann Example  ,,,", QStringLiteral("Ann Example")},
        {",,,", QString()}, // Debian's default for a user made without a name
        {"", QString()},
        {"   ", QString()},
        {",Ann", QString()},
        {"J\xC3\xB6rg M\xC3\xBCller,,,", QString::fromUtf8("J\xC3\xB6rg M\xC3\xBCller")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(displayNameFromGecos(row.gecos), row.name) << row.gecos.toStdString();
}

TEST(GecosUserInfoTest, TheRunningUsersNameIsThePasswordEntrysAsGetentShowsIt)
{
    QProcess getent;
    getent.start(QStringLiteral("getent"), {QStringLiteral("passwd"), QString::number(getuid())});
    ASSERT_TRUE(getent.waitForFinished(10000));
    const QList<QByteArray> fields = getent.readAllStandardOutput().trimmed().split(':');
    ASSERT_EQ(fields.size(), 7) << "no password entry for this user";
    EXPECT_EQ(GecosUserInfo().displayName(), displayNameFromGecos(fields.at(4)));
}

} // namespace
