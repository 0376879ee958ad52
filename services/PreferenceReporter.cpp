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
    connect(&store, &PairedOrvs::hideOverlayWhenLockedChanged, this, [this](uint64_t mac, bool hide) {
        usageReporter_->reportHideOverlayWhenLockedPrefChanged(formatMacAddress(mac, "-"), hide);
    });
    connect(&store, &PairedOrvs::showVavGesturesChanged, this, [this](uint64_t mac, bool show) {
        usageReporter_->reportShowVavGesturesPrefChanged(formatMacAddress(mac, "-"), show);
    });
    connect(&Preferences::instance(), &Preferences::enableQuickLaunchMenuChanged, this, [this] {
        usageReporter_->reportQuickLaunchMenuEnabledPrefChanged(Preferences::instance().enableQuickLaunchMenu());
    });
}

void PreferenceReporter::reportAppPreferences()
{
    usageReporter_->reportAppPreferences(Preferences::instance().snapshot());
}

void PreferenceReporter::reportVavPreferences()
{
    const PairedOrvs& store = PairedOrvs::instance();
    VezUrezoraUsageReporter::VavPreferenceMap armbands;
    for (const std::uint64_t mac : store.macAddresses())
        armbands.emplace(formatMacAddress(mac, "-"), store.vavPreferences(mac)); // the first entry of a key stays
    usageReporter_->reportVavPreferences(armbands);
}
