#pragma once

// What the application knows of its Safari extension without a session:
// Safari installed, new enough and configured for, the extension's
// enablement, and the last problem worth telling. Main thread only.

#include "platform/safari/SafariPort.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace capture {

class ExtensionCaptureBridge;

class SafariConnection : public QObject
{
    Q_OBJECT

public:
    enum class Enablement { unknown, enabled, disabled };
    Q_ENUM(Enablement)

    // Replaces the system checks: installed, supported, configured, running.
    struct Availability
    {
        bool installed = false;
        bool supported = false;
        bool configured = false;
        bool running = false;
    };

    struct Dependencies
    {
        platform::safari::SafariPort *port = nullptr; // the system's when null
        ExtensionCaptureBridge *bridge = nullptr;     // the shared one when null
        std::function<std::optional<Availability>()> availability{};
        // The availability above is the system's own answer (the Safari port),
        // not a replacement: refresh still drops or probes the bridge's Safari
        // peers, so an extension hears of a restarted application at once.
        bool availabilityFromSystem = false;
        // Whether the bundle carries a usable configuration (system check).
        std::function<bool()> configured{};
    };

    explicit SafariConnection(Dependencies dependencies, QObject *parent = nullptr);
    explicit SafariConnection(QObject *parent = nullptr);

    Enablement enablement() const { return m_enablement; }
    bool checking() const { return m_checking; }
    const std::optional<QString> &error() const { return m_error; }
    int revision() const { return m_revision; }
    // Safari quitting (or any other news) makes a running query's answer stale.
    void advanceRevision() { ++m_revision; }

    bool installed() const;
    bool supported() const;
    // Whether a Safari of this version can run the extension.
    static bool versionSupported(const std::optional<QString> &version);
    bool configured() const;
    bool running() const;
    bool hasAvailability() const { return bool(m_dependencies.availability); }

    // Re-reads the enablement and tells the bridge; one at a time.
    QCoro::Task<void> refresh();
    // A verified Safari session arrived.
    void authenticatedConnectionObserved();
    // Safari's availability (installed, supported, running) may have changed:
    // tells availabilityChanged's observers, which read it anew.
    void noteAvailabilityChanged() { Q_EMIT availabilityChanged(); }
    void openSettings();

    // Whether a version text is at least another, comparing digit runs as numbers.
    static bool versionAtLeast(const QString &version, const QString &minimum);

Q_SIGNALS:
    void enablementChanged();
    void checkingChanged();
    void errorChanged();
    void availabilityChanged();

private:
    void setEnablement(Enablement value);
    void setChecking(bool value);
    void setError(std::optional<QString> value);
    platform::safari::SafariPort &port() const;
    ExtensionCaptureBridge &bridge() const;

    Dependencies m_dependencies;
    Enablement m_enablement = Enablement::unknown;
    bool m_checking = false;
    std::optional<QString> m_error;
    int m_revision = 0;
};

} // namespace capture
