/*
 * Turns capture and save failures into sentences for the user. One function maps a capture error
 * code to text, and the other works on a caught exception: it extracts the error code and path,
 * reduces the code to one of four refusal kinds, then picks the wording by whether the path lies
 * in the capture folder. Failures outside those four kinds give no text, which leaves the wording
 * to the caller. Nothing here keeps state between calls.
 */
#include "app/capture/CaptureFailureText.h"

#include "app/preferences/SettingValues.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace capture {

QString captureFailureText(bridge::ChromeCaptureError code)
{
    using bridge::ChromeCaptureError;
    // Only these three codes get replacement wording when the extensions settings page is
    // unavailable; every other code leaves the switch and uses the shared description below.
    if (!preferences::settingsPageAvailable(preferences::SettingsDestination::extensions)) {
        switch (code) {
        case ChromeCaptureError::disconnected:
            return QStringLiteral("Open your selected browser with the Quillmote extension enabled.");
        case ChromeCaptureError::targetUnavailable:
            return QStringLiteral("Bring the browser you want to capture from to the front once, with Quillmote "
                                  "enabled, then try again.");
        case ChromeCaptureError::unpaired:
            return QStringLiteral("Open the selected browser with the Quillmote extension enabled to connect it.");
        default:
            break;
        }
    }
    // The size is passed on explicitly because a string_view need not end in a null character.
    const std::string_view sentence = bridge::errorDescription(code);
    return QString::fromUtf8(sentence.data(), qsizetype(sentence.size()));
}

namespace {

enum class WriteRefusal { noSpace, noQuota, readOnly, notAllowed };

std::optional<WriteRefusal> writeRefusal(const std::error_code &code)
{
    // Error numbers have meaning only within their category, so a code from another category could
    // equal ENOSPC by chance and must not be matched.
    if (code.category() != std::generic_category() && code.category() != std::system_category())
        return std::nullopt;
    switch (code.value()) {
    case ENOSPC:
        return WriteRefusal::noSpace;
    case EDQUOT:
        return WriteRefusal::noQuota;
    case EROFS:
        return WriteRefusal::readOnly;
    case EACCES:
    case EPERM:
        return WriteRefusal::notAllowed;
    default:
        return std::nullopt;
    }
}

// Compares path text only, without resolving symbolic links. The added slash keeps siblings apart:
// "/home/a/Shots2" is not inside "/home/a/Shots", but "/home/a/Shots/x.png" is.
bool sameOrInside(const QString &path, const QString &folder)
{
    const QString clean = QDir::cleanPath(path);
    const QString root = QDir::cleanPath(folder);
    return clean == root || clean.startsWith(root + QLatin1Char('/'));
}

} // namespace

std::optional<QString> saveFailureText(const std::exception_ptr &failure, const QString &folderName,
                                       const QString &folderPath)
{
    std::error_code code;
    std::optional<QString> where;
    try {
        // Rethrowing is the way to inspect an exception_ptr, which must not be null here.
        // filesystem_error derives from system_error, so its handler has to come first or the path
        // would be lost.
        std::rethrow_exception(failure);
    } catch (const std::filesystem::filesystem_error &error) {
        code = error.code();
        if (!error.path1().empty())
            where = QFile::decodeName(error.path1().c_str());
    } catch (const std::system_error &error) {
        code = error.code();
    } catch (...) {
        return std::nullopt;
    }
    const auto refusal = writeRefusal(code);
    if (!refusal)
        return std::nullopt;

    // A failure that carries no path is attributed to the capture folder.
    if (!where || sameOrInside(*where, folderPath)) {
        const char *sentence = nullptr;
        switch (*refusal) {
        case WriteRefusal::noSpace:
            sentence = "The capture folder \u201c%1\u201d (%2) is full. Free some space or choose another capture "
                       "folder in Settings \u2192 Capture.";
            break;
        case WriteRefusal::noQuota:
            sentence = "Your disk quota for the capture folder \u201c%1\u201d (%2) is used up. Free some space or "
                       "choose another capture folder in Settings \u2192 Capture.";
            break;
        case WriteRefusal::readOnly:
            sentence = "The capture folder \u201c%1\u201d (%2) is on a read-only file system. Choose another "
                       "capture folder in Settings \u2192 Capture.";
            break;
        case WriteRefusal::notAllowed:
            sentence = "Quillmote is not allowed to write to the capture folder \u201c%1\u201d (%2). Change the "
                       "folder\u2019s permissions or choose another capture folder in Settings \u2192 Capture.";
            break;
        }
        // The two-argument arg() substitutes both in one pass, so a folder name that itself
        // contains "%2" stays intact.
        return QString::fromUtf8(sentence).arg(folderName, folderPath);
    }
    // The save's journal, in Quillmote's own data folder: another folder
    // would not help.
    const char *sentence = nullptr;
    // Both switches must cover every refusal kind, since a kind without a case would leave the
    // sentence null.
    switch (*refusal) {
    case WriteRefusal::noSpace:
        sentence = "The disk that holds Quillmote\u2019s data folder (%1) is full. Free some space on it, then "
                   "capture again.";
        break;
    case WriteRefusal::noQuota:
        sentence = "Your disk quota for Quillmote\u2019s data folder (%1) is used up. Free some space on that disk, "
                   "then capture again.";
        break;
    case WriteRefusal::readOnly:
        sentence = "Quillmote\u2019s data folder (%1) is on a read-only file system. Make it writable, then capture "
                   "again.";
        break;
    case WriteRefusal::notAllowed:
        sentence = "Quillmote is not allowed to write to its data folder (%1). Change the folder\u2019s permissions, "
                   "then capture again.";
        break;
    }
    // The path is certainly set here, because a missing one took the branch above.
    return QString::fromUtf8(sentence).arg(*where);
}

} // namespace capture
