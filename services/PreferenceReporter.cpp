/*
 * Forwards preference state to the usage reporter in two ways: connections made in the constructor
 * report single changes as they happen, and two methods report the full state when called. It
 * keeps no copy of a preference; values come from the signals or are read from the two stores.
 */
#include "services/PreferenceReporter.h"

#include "common/TextForms.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "services/PairedOrvs.h"
#include "services/Preferences.h"

PreferenceReporter::PreferenceReporter(VezUrezoraUsageReporter* usageReporter, QObject* parent)
    : QObject(parent)
    , usageReporter_(usageReporter)
{
    PairedOrvs& store = PairedOrvs::instance();
    // `this` as context ends the connection with this object, while the store lives on. The "-"
    // form of the MAC matches the keys in reportVavPreferences().
    connect(&store, &PairedOrvs::hideOverlayWhenLockedChanged, this, [this](uint64_t mac, bool hide) {
        usageReporter_->reportHideOverlayWhenLockedPrefChanged(formatMacAddress(mac, "-"), hide);
    });
    connect(&store, &PairedOrvs::showVavGesturesChanged, this, [this](uint64_t mac, bool show) {
        usageReporter_->reportShowVavGesturesPrefChanged(formatMacAddress(mac, "-"), show);
    });
    connect(&Preferences::instance(), &Preferences::enableQuickLaunchMenuChanged, this, [this] {
        // The signal carries no value, so the current one is read here.
        usageReporter_->reportQuickLaunchMenuEnabledPrefChanged(Preferences::instance().enableQuickLaunchMenu());
    });
}

void PreferenceReporter::reportAppPreferences()
{
    usageReporter_->reportAppPreferences(Preferences::instance().snapshot());
}

void PreferenceReporter::reportVavPreferences()
{
    // One pass over the store: asking for each armband's flags would read
    // the store twice per armband, at every start. The first entry of a key
    // stays.
    VezUrezoraUsageReporter::VavPreferenceMap armbands;
    for (const PairedOrvs::Armband& armband : PairedOrvs::instance().armbands())
        armbands.emplace(formatMacAddress(armband.mac, "-"), PairedOrvs::vavPreferences(armband));
    usageReporter_->reportVavPreferences(armbands);
}
