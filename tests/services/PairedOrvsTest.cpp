// The paired-armband store over a real settings store: what each change
// writes, the signals it emits and their order, and a second process that
// reads and writes the same store.

#include "services/PairedOrvs.h"
#include "services/Preferences.h"
#include "tests/services/StoreTestSupport.h"

#include "bridge/hub/VavValueText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>

#include <functional>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Everywhere the store or its log writes this value it is in decimal, so expectations build their
// text with std::to_string(kA) rather than from the hex digits.
const std::uint64_t kA = 0x112233445566u;
const std::uint64_t kB = 0xa1b2c3d4e5f6u;
const vav::FirmwareVersion kVersion{1, 5, 19, 2};

// Every signal of the store, in the order they arrive, with arguments.
class SignalLog {
public:
    // No context object is passed to connect, so the connections last until they are cut by hand.
    // Each handler copies add, but every copy holds the same this pointer, so all of them append
    // to one vector and the order across different signals is kept.
    explicit SignalLog(PairedOrvs& store)
    {
        auto add = [this](std::string entry) { entries.push_back(std::move(entry)); };
        auto fw = [](const vav::FirmwareVersion& v) { return formatFirmwareVersion(v).toStdString(); };
        connections_ = {
            QObject::connect(&store, &PairedOrvs::showVavGesturesChanged,
                             [=](uint64_t mac, bool on) { add("showVavGestures " + std::to_string(mac) + " " + (on ? "1" : "0")); }),
            QObject::connect(&store, &PairedOrvs::hideOverlayWhenLockedChanged,
                             [=](uint64_t mac, bool on) { add("hideOverlay " + std::to_string(mac) + " " + (on ? "1" : "0")); }),
            QObject::connect(&store, &PairedOrvs::changed, [=] { add("changed"); }),
            QObject::connect(&store, &PairedOrvs::pairedVavAdded,
                             [=](uint64_t mac, vav::FirmwareVersion v) { add("added " + std::to_string(mac) + " " + fw(v)); }),
            QObject::connect(&store, &PairedOrvs::pairedVavRemoved,
                             [=](uint64_t mac, vav::FirmwareVersion v) { add("removed " + std::to_string(mac) + " " + fw(v)); }),
            QObject::connect(&store, &PairedOrvs::pairedCountChanged, [=] { add("count"); }),
            QObject::connect(&store, &PairedOrvs::propertyChanged, [=] { add("property"); }),
        };
    }
    // The store is one shared instance that outlives the log. Without the disconnects, a signal
    // emitted in a later test would call a handler whose this pointer refers to a destroyed log.
    ~SignalLog()
    {
        for (const auto& connection : connections_)
            QObject::disconnect(connection);
    }
    // Hands over the entries and leaves the vector empty, so the next call holds just what was
    // emitted in between. Tests also call it to drop the signals of their set-up.
    std::vector<std::string> take() { return std::exchange(entries, {}); }

    std::vector<std::string> entries;

private:
    std::vector<QMetaObject::Connection> connections_;
};

// Reads past the store through a new QSettings, so it shows what was written and not what the
// store answers. A key that is not there gives an invalid QVariant, for which toInt() is 0 and
// toString() is empty.
QVariant stored(std::uint64_t mac, const char* key)
{
    return QSettings().value(QStringLiteral("pairedOrvs/%1/%2").arg(mac).arg(key));
}

// The store is shared by all tests, so the fixture's fresh settings are what separates them.
// Members are initialised before the constructor body runs: the log is already connected when the
// settings are replaced. It must stay declared after the store it connects to.
class PairedOrvsTest : public ::testing::Test {
protected:
    PairedOrvsTest() { storetest::freshSettings(); }
    PairedOrvs& store = PairedOrvs::instance();
    SignalLog log{store};
};

TEST_F(PairedOrvsTest, PairingRemovingAndPairingAgain)
{
    // The log keeps arguments as text. The spy keeps them as QVariants, which shows that the
    // version also travels as its own type.
    QSignalSpy added(&store, &PairedOrvs::pairedVavAdded);
    EXPECT_FALSE(store.hasPairedOrvs());

    store.addArmband(kA, kVersion);
    const std::string a = std::to_string(kA);
    // The first two entries are the same pair a setter emits. The second "changed" and the two
    // after it belong to the pairing itself, and the count is announced last, after the armband
    // has been named.
    EXPECT_THAT(log.take(), ElementsAre("changed", "property", "changed", "added " + a + " 1.5.19.2", "count"));
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added[0][0].value<uint64_t>(), kA);
    EXPECT_EQ(added[0][1].value<vav::FirmwareVersion>(), kVersion);
    EXPECT_TRUE(store.isPaired(kA));
    EXPECT_TRUE(store.hasPairedOrvs());
    EXPECT_TRUE(store.isAttached(kA));
    EXPECT_EQ(stored(kA, "order").toInt(), 0);
    EXPECT_EQ(stored(kA, "firmwareVersion").toString(), "1.5.19.2");
    // The counter is a key beside the pairedOrvs group, not inside it, so it is not taken for an
    // armband and stays when armbands are removed.
    EXPECT_EQ(QSettings().value("pairedOrvsNextOrder").toInt(), 1);
    EXPECT_TRUE(QSettings().childGroups().contains("pairedOrvs"));
    EXPECT_TRUE(QSettings().value(QStringLiteral("pairedOrvs/%1/attached").arg(kA)).isValid()) << "decimal group name";

    // Pairing again changes nothing, not even the version.
    store.setAttached(kA, false);
    // Drops what setAttached emitted, so that the check below sees addArmband alone. The attached
    // flag was turned off first because a second pairing that rewrote the group would turn it on
    // again.
    log.take();
    store.addArmband(kA, {9, 9, 9, 9});
    EXPECT_THAT(log.take(), IsEmpty());
    EXPECT_FALSE(store.isAttached(kA));
    EXPECT_EQ(stored(kA, "firmwareVersion").toString(), "1.5.19.2");
    EXPECT_EQ(QSettings().value("pairedOrvsNextOrder").toInt(), 1);

    store.addArmband(kB, {2, 0, 0, 0});
    log.take();
    store.removeArmband(kA);
    EXPECT_THAT(log.take(), ElementsAre("changed", "removed " + a + " 1.5.19.2", "count"));
    EXPECT_FALSE(store.isPaired(kA));
    // Removal does not give a number back. The first armband took 0 and the second 1, so the
    // counter stays at 2, and that is the order the first one gets when it is paired again.
    EXPECT_EQ(QSettings().value("pairedOrvsNextOrder").toInt(), 2);
    store.removeArmband(kA);
    EXPECT_THAT(log.take(), IsEmpty());

    // Paired again later, it lists after every armband paired before.
    store.addArmband(kA, kVersion);
    EXPECT_EQ(stored(kA, "order").toInt(), 2);
    EXPECT_THAT(store.macAddresses(), ElementsAre(kB, kA));

    store.removeArmband(kA);
    store.removeArmband(kB);
    EXPECT_FALSE(store.hasPairedOrvs());
    EXPECT_THAT(store.macAddresses(), IsEmpty());
}

TEST_F(PairedOrvsTest, AVersionThatDoesNotParseReadsAsNoneAndIsRemovedAsZero)
{
    store.addArmband(kA, kVersion);
    // Written past the store, since its own setter takes a whole version. The text has two parts
    // where a version has four.
    QSettings().setValue(QStringLiteral("pairedOrvs/%1/firmwareVersion").arg(kA), "1.5");
    // Filled with sevens so that a failed read which still touched the output would show.
    vav::FirmwareVersion out{7, 7, 7, 7};
    EXPECT_FALSE(store.firmwareVersion(kA, out));
    EXPECT_EQ(out, (vav::FirmwareVersion{7, 7, 7, 7}));
    log.take();
    store.removeArmband(kA);
    EXPECT_THAT(log.take(), ElementsAre("changed", "removed " + std::to_string(kA) + " 0.0.0.0", "count"));
}

TEST_F(PairedOrvsTest, EqualOrdersKeepTheStoresListingOrder)
{
    // An order key alone is enough for a group to list as an armband. The order goes before the
    // MAC: 5 has order -1 and comes first, 300 has order 1 and comes last, and 20 and 100 tie at
    // 0.
    QSettings settings;
    settings.setValue("pairedOrvs/300/order", 1);
    settings.setValue("pairedOrvs/20/order", 0);
    settings.setValue("pairedOrvs/100/order", 0);
    settings.setValue("pairedOrvs/5/order", -1);
    settings.beginGroup("pairedOrvs");
    // The expected order of the tie is read from childGroups() instead of being written down,
    // because it depends on the settings backend. Sorting as text would put 100 before 20, sorting
    // as numbers the reverse.
    std::vector<std::uint64_t> zeros;
    for (const QString& group : settings.childGroups()) {
        if (group == "20" || group == "100")
            zeros.push_back(group.toULongLong());
    }
    settings.endGroup();
    EXPECT_THAT(store.macAddresses(), ElementsAre(5u, zeros[0], zeros[1], 300u));
}

// Only a group named by the exact decimal text of a MAC is an armband: any
// other name was not written by the store and would list as an armband that
// can never be removed, or count as paired while nothing lists.
TEST_F(PairedOrvsTest, GroupsNotNamedByADecimalMacAreNeitherListedNorCounted)
{
    struct Case {
        const char* group;
        bool isArmband;
    };
    // 18446744073709551615 is the largest 64-bit value, and one more no longer fits. "+7" and
    // "007" can be read as 7, but the decimal text of 7 is "7", so they name a different group
    // than the one the store would use for that MAC.
    const Case cases[] = {
        {"7", true},
        {"18446744073709551615", true},
        {"+7", false},
        {"007", false},
        {"0x7", false},
        {"ab-cd", false},
        {"-1", false},
        {"18446744073709551616", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        // Each case needs an empty store, or a group left by the one before would be counted too.
        storetest::freshSettings();
        QSettings().setValue(QStringLiteral("pairedOrvs/%1/attached").arg(c.group), true);
        EXPECT_EQ(store.hasPairedOrvs(), c.isArmband);
        const std::vector<std::uint64_t> listed = store.macAddresses();
        EXPECT_EQ(listed.size(), c.isArmband ? 1u : 0u);
        // The only key written is attached = true, so both lists must agree: one armband for an
        // accepted name, none for the others.
        EXPECT_EQ(store.attachedMacAddresses(), listed);
        for (const std::uint64_t mac : listed) {
            EXPECT_TRUE(store.isPaired(mac));
            store.removeArmband(mac);
            EXPECT_FALSE(store.hasPairedOrvs());
        }
    }

    // Beside a real armband, a stray group changes nothing it reports.
    storetest::freshSettings();
    // The armband is 7 and the stray group is "+7", so a lenient number parse would list the same
    // MAC twice.
    store.addArmband(7, kVersion);
    store.setName(7, "Seven");
    QSettings settings;
    settings.setValue("pairedOrvs/+7/name", "Stray");
    settings.setValue("pairedOrvs/+7/attached", true);
    EXPECT_THAT(store.macAddresses(), ElementsAre(7u));
    EXPECT_THAT(store.attachedMacAddresses(), ElementsAre(7u));
    EXPECT_EQ(store.names(), QStringList{"Seven"});
    // The stray group is still in the settings here, yet the store must report that nothing is
    // paired.
    store.removeArmband(7);
    EXPECT_FALSE(store.hasPairedOrvs());
    EXPECT_THAT(store.macAddresses(), IsEmpty());
}

// The two overlay flags emit their own signal only when the value differs, while "changed" and
// "property" follow even a write of the same value. Attached is the exception: setting it to what
// it already is emits nothing.
TEST_F(PairedOrvsTest, SettersEmitOnlyWhatTheirChangeCalls)
{
    const std::string a = std::to_string(kA);
    struct Case {
        const char* what;
        std::function<void(PairedOrvs&)> change;
        std::vector<std::string> signals;
    };
    const std::vector<std::string> changed = {"changed", "property"};
    // The rows run in this order on one armband, and each starts from the state the last one left.
    // "As stored" relies on the values a new pairing reads as, and "same name" on the row before
    // it.
    const Case cases[] = {
        {"showVavGestures as stored", [](PairedOrvs& s) { s.setShowVavGestures(kA, true); }, changed},
        {"showVavGestures off", [](PairedOrvs& s) { s.setShowVavGestures(kA, false); },
         {"showVavGestures " + a + " 0", "changed", "property"}},
        {"hideOverlay as stored", [](PairedOrvs& s) { s.setHideOverlayWhenLocked(kA, true); }, changed},
        {"hideOverlay off", [](PairedOrvs& s) { s.setHideOverlayWhenLocked(kA, false); },
         {"hideOverlay " + a + " 0", "changed", "property"}},
        {"attached as stored", [](PairedOrvs& s) { s.setAttached(kA, true); }, {}},
        {"attached off", [](PairedOrvs& s) { s.setAttached(kA, false); }, changed},
        {"name", [](PairedOrvs& s) { s.setName(kA, "Left arm"); }, changed},
        {"same name", [](PairedOrvs& s) { s.setName(kA, "Left arm"); }, changed},
        {"same version", [](PairedOrvs& s) { s.setFirmwareVersion(kA, kVersion); }, changed},
    };
    store.addArmband(kA, kVersion);
    for (const Case& c : cases) {
        // Drops the signals of addArmband before the first row.
        log.take();
        c.change(store);
        EXPECT_EQ(log.take(), c.signals) << c.what;
    }
    EXPECT_FALSE(store.showVavGestures(kA));
    EXPECT_FALSE(store.hideOverlayWhenLocked(kA));
    EXPECT_EQ(store.name(kA), "Left arm");
    // The map holds just the two overlay flags. The name and the attached state, both changed
    // above, are not part of it.
    EXPECT_EQ(store.vavPreferences(kA), (std::map<std::string, bool>{{"hideOverlayWhenLocked", false},
                                                                      {"showVavGestures", false}}));
}

// Setters for an armband that is not paired would create a group that then
// lists as a paired armband without order or version: they do nothing.
TEST_F(PairedOrvsTest, SettersLeaveAnArmbandThatIsNotPairedAlone)
{
    const std::function<void(PairedOrvs&)> changes[] = {
        [](PairedOrvs& s) { s.setName(kA, "Ghost"); },
        [](PairedOrvs& s) { s.setShowVavGestures(kA, false); },
        [](PairedOrvs& s) { s.setHideOverlayWhenLocked(kA, false); },
        [](PairedOrvs& s) { s.setAttached(kA, true); },
        [](PairedOrvs& s) { s.setFirmwareVersion(kA, kVersion); },
    };
    for (const auto& change : changes)
        change(store);
    EXPECT_THAT(log.take(), IsEmpty());
    EXPECT_FALSE(store.isPaired(kA));
    EXPECT_FALSE(store.hasPairedOrvs());
    EXPECT_THAT(store.macAddresses(), IsEmpty());
    // Looks at every key, so a write outside the armband's group, such as to the order counter,
    // would show as well.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
    // What an armband never stored reads as.
    EXPECT_TRUE(store.showVavGestures(kA));
    // The two overlay flags read as on when nothing is stored, whereas attached reads as off.
    EXPECT_TRUE(store.hideOverlayWhenLocked(kA));
    EXPECT_EQ(store.name(kA), "");
    EXPECT_FALSE(store.isAttached(kA));
}

TEST_F(PairedOrvsTest, NamesAndAttachedListsLeaveOutWhatIsNotThere)
{
    store.addArmband(1, kVersion);
    store.addArmband(2, kVersion);
    store.addArmband(3, kVersion);
    store.setName(1, "One");
    store.setName(3, "Same");
    store.setAttached(2, false);
    // Removes the key itself, so that a missing value can be told from the stored false of armband
    // 2. Both keep an armband out of the attached list.
    QSettings().remove("pairedOrvs/3/attached");
    store.setName(2, "Same");
    EXPECT_EQ(store.names(), (QStringList{"One", "Same", "Same"}));
    // An empty name is left out of the list, while two armbands with equal names both stay in it.
    store.setName(2, "");
    EXPECT_EQ(store.names(), (QStringList{"One", "Same"}));
    EXPECT_THAT(store.attachedMacAddresses(), ElementsAre(1u));
}

// Runs the helper program with one command and returns its standard output. Failures are recorded
// with EXPECT, so the caller carries on and compares whatever output there was. The wait is
// limited to two minutes.
std::string runChild(const char* command)
{
    QProcess child;
    // Errors of the child go straight to the test's own error stream, which keeps them out of the
    // output that is compared exactly.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(VAV_SETTINGS_CHILD, {command});
    EXPECT_TRUE(child.waitForFinished(120000)) << command;
    EXPECT_EQ(child.exitCode(), 0) << command;
    return child.readAllStandardOutput().toStdString();
}

TEST_F(PairedOrvsTest, ASecondProcessReadsWhatWasWrittenAndWritesBack)
{
    store.addArmband(kB, {2, 1, 0, 3});
    store.addArmband(kA, kVersion);
    store.setName(kA, "Ärmel");
    Preferences::instance().setMouseSensitivity(0.25f);
    Preferences::instance().setPresentationPointerColor(QColor(0, 128, 255, 20));

    // The lines follow pairing order, not the size of the MAC. The first armband has no name, so
    // its line ends in a space. The colour shows red, green and blue as 00, 80 and ff, without the
    // alpha of 20.
    EXPECT_EQ(runChild("read"), std::to_string(kB) + " 2.1.0.3 \n" + std::to_string(kA) + " 1.5.19.2 Ärmel\n" +
                                    "sensitivity 0.25\ncolor #0080ff\n");

    runChild("write");
    // The store shows the armband added by the child with no reread, listed after the two paired
    // before it.
    EXPECT_THAT(store.macAddresses(), ElementsAre(kB, kA, 7u));
    EXPECT_EQ(store.name(7), "From child");
    vav::FirmwareVersion version;
    ASSERT_TRUE(store.firmwareVersion(7, version));
    EXPECT_EQ(version, (vav::FirmwareVersion{2, 0, 0, 1}));
    // The mouse values are kept in memory: another process's write shows
    // once they are read again.
    Preferences::instance().reread();
    EXPECT_FLOAT_EQ(Preferences::instance().mouseSensitivity(), 0.9f);
    EXPECT_EQ(Preferences::instance().presentationPointerColor().name(), "#102030");
}

} // namespace
