/*
 * Mirrors two desktop settings from the settings portal into optional booleans and signals when
 * the value a caller sees changes. The constructor subscribes to changes and sends two
 * asynchronous reads; replies and later signals both go through unwrapped() and apply() to
 * update(). An override hides the stored value but does not stop it being updated. Delivery
 * depends on a running event loop.
 */
#include "app/ui-kit/DesktopAppearance.h"

#include "app/ui-kit/SessionBus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

namespace kit {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString contrastKey = QStringLiteral("contrast");

// Read answers a variant inside a variant; SettingChanged sends one.
QVariant unwrapped(QVariant value)
{
    // A read of true arrives as a variant holding a variant holding true, so two passes leave the
    // bool. A value that is not wrapped passes through unchanged.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

DesktopAppearance::DesktopAppearance(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    // With no connection no read is counted, so settled() is true at once and
    // initialReadsFinished() is never emitted; check settled() before waiting for the signal.
    if (!m_bus.isConnected())
        return;
    // The slot's argument type must be known before the connection is made.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing before reading means that a change made while the reads are under way is not
    // missed.
    m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(interfaceGroup, animationsKey);
    read(appearanceGroup, contrastKey);
}

DesktopAppearance &DesktopAppearance::shared()
{
    // The application object owns the instance and deletes it; the QPointer then turns null
    // instead of dangling.
    static QPointer<DesktopAppearance> instance;
    if (!instance)
        instance = new DesktopAppearance(kit::sessionBus(), QCoreApplication::instance());
    return *instance;
}

void DesktopAppearance::read(const QString &group, const QString &key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << group << key;
    // The constructor raises this to 2 before the event loop can deliver a reply, so the count
    // reaches zero once, after the second answer.
    ++m_pendingReads;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, group, key](QDBusPendingCallWatcher *w) {
        // The watcher is still emitting its signal here, so it can't be deleted directly.
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (!reply.isError())
            apply(group, key, unwrapped(reply.argumentAt(0)));
        // A failed read counts as answered too; its setting stays empty and reads as off.
        if (--m_pendingReads == 0)
            Q_EMIT initialReadsFinished();
    });
}

void DesktopAppearance::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    apply(group, key, unwrapped(value.variant()));
}

void DesktopAppearance::apply(const QString &group, const QString &key, const QVariant &value)
{
    // The desktop's flag is inverted: animations true stores reduce motion false. Anything but a
    // real bool is dropped, keeping the last good value.
    if (group == interfaceGroup && key == animationsKey && value.metaType() == QMetaType::fromType<bool>())
        update(m_reduceMotion, !value.toBool(), m_reduceMotionOverride, &DesktopAppearance::reduceMotionChanged);
    else if (group == appearanceGroup && key == contrastKey && value.canConvert<uint>())
        update(m_increasedContrast, value.toUInt() == 1, m_increasedContrastOverride,
               &DesktopAppearance::increasedContrastChanged);
}

void DesktopAppearance::update(std::optional<bool> &stored, std::optional<bool> value,
                               const std::optional<bool> &override, void (DesktopAppearance::*changed)())
{
    // Compares what callers see, not what is stored: a first answer of false replaces an empty
    // value without a signal, and under an override nothing is emitted.
    const bool before = override.value_or(stored.value_or(false));
    stored = value;
    if (override.value_or(stored.value_or(false)) != before)
        Q_EMIT(this->*changed)();
}

bool DesktopAppearance::reduceMotion() const
{
    return m_reduceMotionOverride.value_or(m_reduceMotion.value_or(false));
}

bool DesktopAppearance::increasedContrast() const
{
    return m_increasedContrastOverride.value_or(m_increasedContrast.value_or(false));
}

void DesktopAppearance::setReduceMotionOverride(std::optional<bool> value)
{
    const bool before = reduceMotion();
    // An empty value lifts the override and uncovers the latest stored setting, which may itself
    // be a visible change.
    m_reduceMotionOverride = value;
    if (reduceMotion() != before)
        Q_EMIT reduceMotionChanged();
}

void DesktopAppearance::setIncreasedContrastOverride(std::optional<bool> value)
{
    const bool before = increasedContrast();
    m_increasedContrastOverride = value;
    if (increasedContrast() != before)
        Q_EMIT increasedContrastChanged();
}

} // namespace kit
