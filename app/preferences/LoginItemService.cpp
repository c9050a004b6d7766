/*
 * Makes the application start at login by writing, checking and deleting a desktop entry in the
 * autostart directory, and offers the result as observable properties. LoginItemService hands each
 * change to its backend and then asks the backend for the status again, so the outcome is read
 * back rather than assumed from the request. The autostart backend recognises its entry by
 * comparing the Exec value with the text it would write itself, so writing and checking both
 * depend on execArgument(). Failures come back as sentences and take precedence over the status in
 * detail().
 */
#include "app/preferences/LoginItemService.h"

#include "app/preferences/DesktopWording.h"
#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace preferences {
namespace {

const QLoggingCategory &loginItemLog()
{
    return platform::log::category("loginItem");
}

// The general escapes of a desktop-entry string value.
QString escapeStringValue(const QString &text)
{
    // Works in a single pass, so a backslash added for one character is not escaped again.
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            result += QLatin1String("\\\\");
            break;
        case '\n':
            result += QLatin1String("\\n");
            break;
        case '\t':
            result += QLatin1String("\\t");
            break;
        case '\r':
            result += QLatin1String("\\r");
            break;
        default:
            result += c;
        }
    }
    return result;
}

// Whether a desktop entry can name the path: string values hold no control
// characters besides the escaped \t, \n and \r, and a name that was not valid
// UTF-8 decodes with replacement characters that name another file.
bool entryCanNamePath(const QString &path)
{
    for (const QChar c : path) {
        if (c == QChar::ReplacementCharacter)
            return false;
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\t') && c != QLatin1Char('\n')
            && c != QLatin1Char('\r'))
            return false;
    }
    return true;
}

// The keys of the [Desktop Entry] group, values as written.
QHash<QString, QString> readDesktopEntry(const QByteArray &bytes)
{
    QHash<QString, QString> entries;
    bool inMainGroup = false;
    for (const QByteArray &rawLine : bytes.split('\n')) {
        // Trimming also removes the carriage return of a file with CRLF line ends.
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the main group, so an Exec key of an action group is not
            // mistaken for the entry's own.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Turns away both a line without '=' (-1) and one with an empty key (0). The first '='
        // separates, so "Exec=/a=b" has the value "/a=b".
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The first occurrence of a key wins; later duplicates are ignored.
        if (!entries.contains(key))
            entries.insert(key, line.mid(equals + 1).trimmed());
    }
    return entries;
}

} // namespace

AutostartLoginItem::AutostartLoginItem(QString autostartDirectory, QString identifier,
                                       std::optional<QString> executablePath)
    : m_directory(std::move(autostartDirectory))
    , m_identifier(std::move(identifier))
    , m_executablePath(std::move(executablePath))
{
}

// Without a bundle, or with one that has no identifier, the built-in identifier names the entry.
// The executable is set only for an existing executable file; otherwise status() answers notFound
// and registerItem() refuses.
std::unique_ptr<AutostartLoginItem> AutostartLoginItem::forMainApplication()
{
    QString identifier = QStringLiteral("com.quillmote.Quillmote");
    std::optional<QString> executable;
    if (const auto &bundle = platform::Bundle::main()) {
        if (!bundle->identifier().isEmpty())
            identifier = bundle->identifier();
        const QFileInfo file(bundle->mainExecutablePath());
        if (file.isFile() && file.isExecutable())
            executable = file.absoluteFilePath();
    }
    return std::make_unique<AutostartLoginItem>(platform::Paths::configDirectory() + QStringLiteral("/autostart"),
                                                identifier, executable);
}

QString AutostartLoginItem::entryPath() const
{
    return m_directory + QLatin1Char('/') + m_identifier + QStringLiteral(".desktop");
}

// The path /opt/a$b is first quoted as "/opt/a\$b" and then, as a string value, becomes
// "/opt/a\\$b". A backslash in the path ends up as four.
QString AutostartLoginItem::execArgument(const QString &argument)
{
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // In an Exec line '%' starts a field code such as %f; doubled, it stands for itself.
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // A reader undoes the string-value escapes first and the quoting second, so they must be
    // applied in the opposite order.
    return escapeStringValue(quoted);
}

// Without an executable this would give an empty quoted Exec argument; registerItem() returns
// before it gets that far.
QByteArray AutostartLoginItem::entryContents() const
{
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Quillmote\n");
    text += QStringLiteral("Exec=") + execArgument(m_executablePath.value_or(QString())) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

LoginItemStatus AutostartLoginItem::status() const
{
    if (!m_executablePath)
        return LoginItemStatus::notFound;
    QByteArray bytes;
    // Any error from reading, not just an absent file, counts as not registered.
    if (platform::readWholeFile(entryPath(), bytes, 1024 * 1024))
        return LoginItemStatus::notRegistered;
    // Values are compared in their escaped form. An absent Hidden or X-GNOME-Autostart-enabled key
    // does not disable the entry, but an absent Type or Exec does. Since execArgument() begins and
    // ends with a quote, the trimming while reading cannot take spaces from the path.
    const auto entries = readDesktopEntry(bytes);
    // An entry the desktop switched off, or one that starts another copy of
    // the application, does not start this one.
    if (entries.value(QStringLiteral("Hidden")) == QLatin1String("true")
        || entries.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false")
        || entries.value(QStringLiteral("Type")) != QLatin1String("Application")
        || entries.value(QStringLiteral("Exec")) != execArgument(*m_executablePath))
        return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

// The checks that need no disk access come first, so a path that cannot be written leaves no new
// folder behind.
std::optional<QString> AutostartLoginItem::registerItem()
{
    if (!m_executablePath)
        return QStringLiteral("The Quillmote application could not be found.");
    if (!entryCanNamePath(*m_executablePath))
        return QStringLiteral("The location of the Quillmote application cannot be written in an autostart entry.");
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(m_directory))
        return QStringLiteral("The folder %1 could not be created.").arg(m_directory);
    // An error code converts to true only when it holds an error. The contents are built afresh
    // with the enabled key set to true and no Hidden key, so nothing is carried over from an
    // earlier entry.
    if (const std::error_code error = platform::writeFileAtomically(entryPath(), entryContents(), 0644)) {
        qCWarning(loginItemLog).noquote()
            << QStringLiteral("The autostart entry %1 cannot be written (%2), so Quillmote will not start at login.")
                   .arg(entryPath(), QString::fromStdString(error.message()));
        return QStringLiteral("The autostart entry could not be written (%1).")
            .arg(QString::fromStdString(error.message()));
    }
    return std::nullopt;
}

// An absent entry counts as success, so unregistering twice is harmless. The executable is not
// needed, and the entry is removed even if its Exec names another copy.
std::optional<QString> AutostartLoginItem::unregisterItem()
{
    QFile file(entryPath());
    if (!file.exists())
        return std::nullopt;
    if (!file.remove()) {
        qCWarning(loginItemLog).noquote()
            << QStringLiteral("The autostart entry %1 cannot be removed (%2), so Quillmote will still start at login.")
                   .arg(entryPath(), file.errorString());
        return QStringLiteral("The autostart entry could not be removed (%1).").arg(file.errorString());
    }
    return std::nullopt;
}

// m_status is initialised from m_backend, so the backend has to stay declared before it in the
// class. The first status is read here without a signal.
LoginItemService::LoginItemService(std::unique_ptr<LoginItemBackend> backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend ? std::move(backend) : AutostartLoginItem::forMainApplication())
    , m_status(m_backend->status())
{
}

LoginItemService::~LoginItemService() = default;

// Changes only the remembered status, not the login item. detailChanged follows only if the
// sentence differs: while an error message is set, a new status leaves detail() as it was.
void LoginItemService::setStatus(LoginItemStatus status)
{
    if (status == m_status)
        return;
    const auto before = detail();
    m_status = status;
    Q_EMIT statusChanged();
    if (detail() != before)
        Q_EMIT detailChanged();
}

// The new message is stored before either signal, so a slot that reads errorMessage() or detail()
// already sees it.
void LoginItemService::setErrorMessage(const std::optional<QString> &message)
{
    if (message == m_errorMessage)
        return;
    const auto before = detail();
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
    if (detail() != before)
        Q_EMIT detailChanged();
}

std::optional<QString> LoginItemService::detail() const
{
    if (m_errorMessage)
        return m_errorMessage;
    switch (m_status) {
    case LoginItemStatus::notRegistered:
        return std::nullopt;
    case LoginItemStatus::enabled:
        return QStringLiteral("Quillmote opens automatically when you sign in.");
    case LoginItemStatus::requiresApproval:
        return desktopSentence(DesktopSentence::loginItemRequiresApproval);
    case LoginItemStatus::notFound:
        return desktopSentence(DesktopSentence::loginItemNotFound);
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer; the
    // switch covers every named status.
    return QStringLiteral("Login item status is unavailable.");
}

// Clearing the old error first means that the same failure twice in a row still signals twice each
// time: once for the cleared message, once for its return.
void LoginItemService::setEnabled(bool enabled)
{
    setErrorMessage(std::nullopt);
    const auto failure = enabled ? m_backend->registerItem() : m_backend->unregisterItem();
    if (failure)
        setErrorMessage(QStringLiteral("Could not change launch at login: ") + *failure);
    // Runs after a failure too, so the status again shows what the login item really is. The error
    // message survives, because setStatus() does not touch it.
    refresh();
}

void LoginItemService::refresh()
{
    setStatus(m_backend->status());
}

} // namespace preferences
