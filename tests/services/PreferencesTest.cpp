// The user's preferences over a real settings store: defaults, stored forms,
// a signal only on a real change, and start at login through its interface.

#include "services/IStartAtLogin.h"
#include "services/Preferences.h"
#include "tests/services/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QSettings>
#include <QSignalSpy>

namespace {

// Keeps the start-at-login entry in memory, so no test touches the machine's real one. The flag is
// public so that a test can flip it directly, as a change made outside the program would.
class FakeStartAtLogin : public IStartAtLogin {
public:
    bool startAtLoginEnabled() const override { return on; }
    void setStartAtLogin(bool value) override
    {
        ++writes;
        on = value;
    }
    QString quotedExecutablePath() const override { return QStringLiteral("\"/usr/bin/vez-urezora\""); }
    bool on = false;
    int writes = 0;
};

// Preferences is one instance shared by the tests, so each test begins on a fresh store. The
// destructor takes the start-at-login pointer back because the fakes are locals of the test
// bodies: without it the shared instance would carry a dangling pointer into the next test.
class PreferencesTest : public ::testing::Test {
protected:
    PreferencesTest() { storetest::freshSettings(); }
    ~PreferencesTest() override { preferences.setStartAtLogin(nullptr); }

    // An unknown name gives index -1 and from it an invalid QMetaProperty, which is why callers
    // check isValid() before using the result.
    QMetaProperty property(const char* name) const
    {
        const QMetaObject* meta = preferences.metaObject();
        return meta->property(meta->indexOfProperty(name));
    }

    Preferences& preferences = Preferences::instance();
};

TEST_F(PreferencesTest, AFreshStoreGivesTheDefaults)
{
    EXPECT_TRUE(preferences.allowDataCollection());
    EXPECT_TRUE(preferences.allowFirstTimeAppHints());
    EXPECT_FALSE(preferences.startAutomatically()); // no start-at-login entry to read
    EXPECT_FALSE(preferences.developerMode());
    EXPECT_FLOAT_EQ(preferences.mouseAcceleration(), 0.3f);
    EXPECT_FLOAT_EQ(preferences.mouseSensitivity(), 0.5f);
    EXPECT_TRUE(preferences.enablePresentationZoom());
    EXPECT_TRUE(preferences.enablePresentationPointer());
    EXPECT_EQ(preferences.presentationPointerColor(), QColor(220, 37, 50, 255));
    // QColor::name() leaves the alpha out, so this checks the six-digit form beside the full
    // colour above.
    EXPECT_EQ(preferences.presentationPointerColor().name(), "#dc2532");
    EXPECT_TRUE(preferences.enableQuickLaunchMenu());
    EXPECT_TRUE(QSettings().allKeys().isEmpty()) << "reading writes nothing";
}

// Through the properties, as the preferences window writes them: the first
// write of the current value is stored without a signal, a new value
// signals once, and the same value again does not.
TEST_F(PreferencesTest, ASignalOnlyOnARealChange)
{
    // One property with its default and a different value. The defaults must match the ones the
    // program falls back on, or the first write would already signal.
    struct Case {
        const char* property;
        QVariant current;
        QVariant changed;
    };
    const Case cases[] = {
        {"allowDataCollection", true, false},
        {"allowFirstTimeAppHints", true, false},
        {"developerMode", false, true},
        {"mouseAcceleration", 0.3f, 0.7f},
        {"mouseSensitivity", 0.5f, 0.55f},
        {"enablePresentationZoom", true, false},
        {"enablePresentationPointer", true, false},
        {"presentationPointerColor", QColor("#dc2532"), QColor(0, 255, 0)},
        {"enableQuickLaunchMenu", true, false},
    };
    // propertyCount() includes inherited properties such as objectName, and the offset takes them
    // off. Nine of the ten are in the table, and startAutomatically has its own test below. A
    // property added to Preferences fails here until the tests are looked at again.
    ASSERT_EQ(preferences.metaObject()->propertyCount() - preferences.metaObject()->propertyOffset(), 10);
    for (const Case& c : cases) {
        const QMetaProperty p = property(c.property);
        ASSERT_TRUE(p.isValid() && p.hasNotifySignal()) << c.property;
        // A new spy for each row starts at zero, so the counts below belong to this property's own
        // signal.
        QSignalSpy spy(&preferences, p.notifySignal());
        ASSERT_TRUE(p.write(&preferences, c.current)) << c.property;
        EXPECT_EQ(spy.count(), 0) << c.property;
        // The property name is also the settings key. The key must exist even after writing the
        // default, though no signal was sent.
        EXPECT_TRUE(QSettings().contains(c.property)) << c.property;
        ASSERT_TRUE(p.write(&preferences, c.changed));
        EXPECT_EQ(spy.count(), 1) << c.property;
        // Read back through the store's text form, so 0.55f must survive it exactly, and the
        // colour row uses an opaque colour because alpha is not kept.
        EXPECT_EQ(p.read(&preferences), c.changed) << c.property;
        p.write(&preferences, c.changed);
        EXPECT_EQ(spy.count(), 1) << c.property;
    }
}

TEST_F(PreferencesTest, TheColourIsStoredAsSixHexDigitsWithoutItsAlpha)
{
    QSignalSpy spy(&preferences, &Preferences::presentationPointerColorChanged);
    preferences.setPresentationPointerColor(QColor(0x12, 0xab, 0xef, 100));
    // The bytes 0x12, 0xab and 0xef become "#12abef", and the alpha of 100 is dropped. Reading the
    // text back gives alpha 255.
    EXPECT_EQ(QSettings().value("presentationPointerColor").toString(), "#12abef");
    EXPECT_EQ(preferences.presentationPointerColor(), QColor(0x12, 0xab, 0xef, 255));
    EXPECT_EQ(spy.count(), 1);
    // Only the alpha differs from what is stored: nothing changed.
    preferences.setPresentationPointerColor(QColor(0x12, 0xab, 0xef, 7));
    EXPECT_EQ(spy.count(), 1);
    // An invalid colour is ignored: the stored text stays as it was.
    preferences.setPresentationPointerColor(QColor());
    EXPECT_EQ(QSettings().value("presentationPointerColor").toString(), "#12abef");
    // Written past the setter, so the getter meets text that names no colour and falls back to the
    // default.
    QSettings().setValue("presentationPointerColor", "no colour");
    EXPECT_EQ(preferences.presentationPointerColor().name(), "#dc2532");
}

TEST_F(PreferencesTest, StartAutomaticallyIsTheStartAtLoginEntry)
{
    FakeStartAtLogin entry;
    preferences.setStartAtLogin(&entry);
    QSignalSpy spy(&preferences, &Preferences::startAutomaticallyChanged);
    preferences.setStartAutomatically(true);
    EXPECT_TRUE(entry.on);
    EXPECT_TRUE(preferences.startAutomatically());
    EXPECT_EQ(spy.count(), 1);
    preferences.setStartAutomatically(true);
    EXPECT_EQ(spy.count(), 1);
    // The getter asks the entry each time, so an outside change shows without any call to
    // Preferences.
    entry.on = false; // removed from outside
    EXPECT_FALSE(preferences.startAutomatically());
    // The entry alone holds this preference. A copy in the settings could disagree with it.
    EXPECT_FALSE(QSettings().contains("startAutomatically"));

    // With no entry attached, the setter changes nothing and stays silent, and the getter answers
    // false.
    preferences.setStartAtLogin(nullptr);
    preferences.setStartAutomatically(true);
    EXPECT_FALSE(preferences.startAutomatically());
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(PreferencesTest, TheSnapshotHoldsEveryPreferenceByKey)
{
    FakeStartAtLogin entry;
    entry.on = true;
    preferences.setStartAtLogin(&entry);
    preferences.setMouseAcceleration(0.8f);
    preferences.setPresentationPointerColor(QColor(1, 2, 3));
    const PreferenceValues values = preferences.snapshot();
    // Whole maps are compared, so a missing key fails as well as an extra one.
    EXPECT_EQ(values.bools, (std::map<std::string, bool>{{"allowDataCollection", true},
                                                          {"allowFirstTimeAppHints", true},
                                                          {"developerMode", false},
                                                          {"enablePresentationPointer", true},
                                                          {"enablePresentationZoom", true},
                                                          {"enableQuickLaunchMenu", true},
                                                          {"startAutomatically", true}}));
    // This compares floats exactly, unlike EXPECT_FLOAT_EQ: 0.8f has to come back from the store
    // unchanged.
    EXPECT_EQ(values.floats, (std::map<std::string, float>{{"mouseAcceleration", 0.8f}, {"mouseSensitivity", 0.5f}}));
    EXPECT_EQ(values.texts, (std::map<std::string, std::string>{{"presentationPointerColor", "#010203"}}));
}

} // namespace
