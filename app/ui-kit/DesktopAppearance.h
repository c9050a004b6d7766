#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusVariant;

namespace kit {

// The desktop's accessibility settings that the kit honours, read from the
// settings portal (org.freedesktop.portal.Settings) and followed while they
// change: reduce motion is the interface's "enable-animations" turned off,
// increased contrast is the appearance's "contrast" set to high. Until the
// portal answers, or without one, both are off. Tests override either value.
class DesktopAppearance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool increasedContrast READ increasedContrast NOTIFY increasedContrastChanged)

public:
    explicit DesktopAppearance(QDBusConnection bus, QObject *parent = nullptr);

    // The application's instance over the session bus (when the session
    // names one, see sessionBus()), made on first use.
    static DesktopAppearance &shared();

    bool reduceMotion() const;
    bool increasedContrast() const;

    void setReduceMotionOverride(std::optional<bool> value);
    void setIncreasedContrastOverride(std::optional<bool> value);

    // Whether both initial reads have been answered (or have failed).
    bool settled() const { return m_pendingReads == 0; }

Q_SIGNALS:
    void reduceMotionChanged();
    void increasedContrastChanged();
    void initialReadsFinished();

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &group, const QString &key);
    void apply(const QString &group, const QString &key, const QVariant &value);
    void update(std::optional<bool> &stored, std::optional<bool> value, const std::optional<bool> &override,
                void (DesktopAppearance::*changed)());

    QDBusConnection m_bus;
    int m_pendingReads = 0;
    std::optional<bool> m_reduceMotion;
    std::optional<bool> m_increasedContrast;
    std::optional<bool> m_reduceMotionOverride;
    std::optional<bool> m_increasedContrastOverride;
};

} // namespace kit
