#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <cstdint>

class QVav;

// The register of the armbands the hub has attached now, by MAC address, with
// one of them preferred: the armband that followers act on.
//
// The first armband added while none is preferred becomes preferred; when the
// preferred one is removed or the caller re-chooses with 0, the first
// connected armband in the map's order takes its place. An entry whose QVav
// died reads as null; adding an armband under that MAC replaces it, as it does
// one whose QVav was cut off from a hub that reset (the hub makes new QVavs).
//
// GUI thread only.
class ActiveOrvs : public QObject {
    Q_OBJECT

public:
    // The process-wide register, built on first use.
    static ActiveOrvs& instance();

    // Tests build their own.
    explicit ActiveOrvs(QObject* parent = nullptr);

    void add(QVav* vav);
    void remove(std::uint64_t mac);
    void clear();
    // Marks that armband preferred; 0 re-chooses among the connected ones.
    // Emits preferredVavChanged and changed on every call.
    void setPreferredMacAddress(std::uint64_t mac);

    QVav* preferredVav() const;
    QVav* vavForMacAddress(std::uint64_t mac) const;
    // True for the preferred MAC, and so for 0 while none is preferred.
    bool isPreferred(std::uint64_t mac) const { return mac == preferredMac_; }
    std::uint64_t preferredMacAddress() const { return preferredMac_; }
    // One entry per armband, dead ones included (null).
    QList<QPointer<QVav>> orvs() const;

Q_SIGNALS:
    void preferredVavChanged(QVav* vav);
    void changed();

private:
    QHash<std::uint64_t, QPointer<QVav>> orvs_;
    std::uint64_t preferredMac_ = 0;
};
