#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace preferences {

// The state of the application's login item. requiresApproval does not occur
// with autostart entries but is kept for desktops that ask the user first.
enum class LoginItemStatus : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// Where the login item lives. Each change answers nothing on success and one
// sentence describing the failure otherwise.
class LoginItemBackend
{
public:
    virtual ~LoginItemBackend() = default;
    virtual LoginItemStatus status() const = 0;
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
};

// An XDG autostart entry, <XDG config>/autostart/<bundle identifier>.desktop,
// that starts the bundle's main executable when the user signs in.
class AutostartLoginItem : public LoginItemBackend
{
public:
    // executablePath: nothing when the application's executable cannot be found.
    AutostartLoginItem(QString autostartDirectory, QString identifier, std::optional<QString> executablePath);
    // The entry of the running application's bundle.
    static std::unique_ptr<AutostartLoginItem> forMainApplication();

    QString entryPath() const;
    // The whole entry as written.
    QByteArray entryContents() const;

    LoginItemStatus status() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;

    // One argument of an Exec line: quoted, with '"', '`', '$' and '\' escaped,
    // '%' doubled, then escaped as a desktop-entry string value.
    static QString execArgument(const QString &argument);

private:
    QString m_directory;
    QString m_identifier;
    std::optional<QString> m_executablePath;
};

// Launch at login for the settings' General page. Nothing is kept in the user
// defaults: the state lives in the login item. Main thread only.
class LoginItemService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(preferences::LoginItemStatus status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(std::optional<QString> detail READ detail NOTIFY detailChanged)

public:
    // Without a backend, the autostart entry of the running application.
    explicit LoginItemService(std::unique_ptr<LoginItemBackend> backend = nullptr, QObject *parent = nullptr);
    ~LoginItemService() override;

    LoginItemStatus status() const { return m_status; }
    void setStatus(LoginItemStatus status);
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &message);
    // The sentence under the switch: the last error, else one for the status.
    std::optional<QString> detail() const;

    // Registers or unregisters the login item, then reads its status again.
    // A failure is reported only through errorMessage.
    void setEnabled(bool enabled);
    // Reads the login item's status again, e.g. when the settings page shows.
    void refresh();

Q_SIGNALS:
    void statusChanged();
    void errorMessageChanged();
    void detailChanged();

private:
    std::unique_ptr<LoginItemBackend> m_backend;
    LoginItemStatus m_status = LoginItemStatus::notRegistered;
    std::optional<QString> m_errorMessage;
};

} // namespace preferences
