/*
 * Fills the context and diagnostics of a feedback report from the application bundle, the
 * configuration, the usage analytics context and the system locale. Bundle versions and languages
 * are checked on the way: a version that does not pass becomes "0" and a language that does not
 * pass is left out, so neither stops a report.
 */
#include "app/feedback/FeedbackSystemContext.h"

#include "app/analytics/UsageConfiguration.h"
#include "app/analytics/UsageEnvelope.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace feedback::FeedbackSystemContext {

FeedbackContext context(const FeedbackConfiguration &configuration, const std::optional<platform::Bundle> &bundle)
{
    const auto info = [&](const char *key) {
        // Without a bundle versionField() gets nothing and answers "0".
        return versionField(bundle ? bundle->infoString(key) : std::nullopt);
    };
    // The system's version as usage analytics reads it (os-release).
    const analytics::UsageContext usage = analytics::UsageContext::current(std::nullopt);
    return FeedbackContext{info("CFBundleShortVersionString"), info("CFBundleVersion"), configuration.releaseChannel,
                           QString::fromStdString(usage.osVersion)};
}

FeedbackDiagnostics diagnostics()
{
    const analytics::UsageContext usage = analytics::UsageContext::current(std::nullopt);
    const QLocale system = QLocale::system();
    const QStringList languages = system.uiLanguages();
    FeedbackDiagnostics result;
    // As in usage analytics: no hardware model on Linux.
    result.hardwareModel = std::nullopt;
    result.cpuArchitecture = QString::fromStdString(usage.architecture);
    result.locale = normalizedLanguage(system.name());
    // The list may be empty, and first() needs an element.
    result.preferredLanguage = languages.isEmpty() ? std::nullopt : normalizedLanguage(languages.first());
    return result;
}

QString versionField(const std::optional<QString> &text)
{
    if (!text)
        return QStringLiteral("0");
    // The limit of 32 applies to UTF-8 bytes, not to UTF-16 units.
    const QByteArray bytes = text->toUtf8();
    return analytics::UsageConfiguration::validToken(std::string_view(bytes.constData(), std::size_t(bytes.size())), 32)
               ? *text
               : QStringLiteral("0");
}

std::optional<QString> normalizedLanguage(const std::optional<QString> &text)
{
    if (!text || text->toUtf8().size() > 256)
        return std::nullopt;
    // The first non-empty piece before or after an "@"; the pieces joined by
    // single hyphens, empty ones dropped.
    QString identifier;
    // "en_US@euro" gives "en_US" here and "en-US" after the join below; "@" alone leaves the
    // identifier empty and so gives nothing.
    for (const QString &piece : text->split(u'@'))
        if (!piece.isEmpty()) {
            identifier = piece;
            break;
        }
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    identifier = identifier.split(separators, Qt::SkipEmptyParts).join(u'-');
    if (identifier.isEmpty())
        return std::nullopt;
    const auto tag = analytics::UsageContext::normalizedLanguage(identifier.toStdString());
    if (!tag)
        return std::nullopt;
    return QString::fromStdString(*tag);
}

} // namespace feedback::FeedbackSystemContext
