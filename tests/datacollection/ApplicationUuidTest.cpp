// The installation identity in the settings store.

#include "datacollection/ApplicationUuid.h"
#include "tests/datacollection/DataCollectionTestApp.h"

#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Anchored at both ends, so braces or upper-case digits fail. The groups give 8+4+4+4+12 = 32
// digits, plus 4 hyphens = 36 characters.
const QRegularExpression kUuidText(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

TEST(ApplicationUuidTest, NewUuidsAreBareThirtySixCharacterTextsThatDiffer)
{
    const QString a = newUuidString();
    const QString b = newUuidString();
    EXPECT_TRUE(kUuidText.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(kUuidText.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
}

TEST(ApplicationUuidTest, TheFirstLoadStoresOneIdentityThatLaterLoadsReturn)
{
    // Must come before the first QSettings: it sets the organisation and application names and
    // points the configuration folder at a temporary one, so the user's own settings stay
    // untouched.
    datatest::dataTestApp();
    const auto stored = [] { return QSettings().value("applicationUuid").toString(); };

    // Absent, and stored blank (a hand-edited store): both get a new identity.
    for (const QVariant& before : {QVariant(), QVariant(QString())}) {
        // An invalid QVariant stands for an absent key. QVariant(QString()) is valid though its
        // string is null, so it takes the branch that stores a blank value.
        if (before.isValid())
            QSettings().setValue("applicationUuid", before);
        else
            QSettings().remove("applicationUuid");
        const QString first = loadApplicationUuid();
        EXPECT_TRUE(kUuidText.match(first).hasMatch()) << first.toStdString();
        EXPECT_EQ(stored(), first);
        // A second load must return the stored text; a newly made one would differ.
        EXPECT_EQ(loadApplicationUuid(), first);
    }

    // An identity already stored is kept as it stands.
    QSettings().setValue("applicationUuid", "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(loadApplicationUuid(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(stored(), "0f8fad5b-d9cb-469f-a165-70867728950e");
}

} // namespace
