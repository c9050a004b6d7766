#include "app/window/FolderSheets.h"

#include "app/storage/CatalogError.h"
#include "app/storage/FileOperations.h"

#include <QFileInfo>

#include <system_error>

namespace window {

QString MoveDestinationModel::explanation() const
{
    return QStringLiteral("Choose a destination for %1 %2.")
        .arg(m_ids.size())
        .arg(m_ids.size() == 1 ? QStringLiteral("frame") : QStringLiteral("frames"));
}

FolderList MoveDestinationModel::eligible() const
{
    FolderList folders;
    if (m_session.hasActiveWrites())
        return folders;
    for (const model::LibraryFolder &folder : m_session.folders())
        if (m_session.canMove(m_ids, folder.id))
            folders.append(folder);
    return folders;
}

QList<MoveDestinationModel::Row> MoveDestinationModel::rows() const
{
    const FolderList accepting = eligible();
    QList<Row> rows;
    for (const model::LibraryFolder &folder : m_session.folders()) {
        const bool enabled = std::any_of(accepting.begin(), accepting.end(),
                                         [&folder](const auto &candidate) { return candidate.id == folder.id; });
        rows.append({folder.id, folder.name, enabled});
    }
    return rows;
}

bool MoveDestinationModel::moveEnabled(const std::optional<QString> &selection) const
{
    if (!selection)
        return false;
    const FolderList accepting = eligible();
    return std::any_of(accepting.begin(), accepting.end(), [&](const auto &folder) { return folder.id == *selection; });
}

bool MoveDestinationModel::pressMove(const std::optional<QString> &selection,
                                     const std::function<void(const QString &)> &move) const
{
    if (!selection || !m_session.canMove(m_ids, *selection))
        return false;
    move(*selection);
    return true;
}

bool MoveDestinationModel::addFolderEnabled(bool adding) const
{
    return !adding && m_session.canAddFolder(m_ids);
}

QString MoveDestinationModel::unavailableNotice()
{
    return QStringLiteral(
        "One or more selected frames are unavailable. Reconnect their folder and try again. No frames were moved.");
}

QString MoveDestinationModel::busyNotice()
{
    return QStringLiteral("Wait for the current library operation to finish, then try again.");
}

bool MoveDestinationModel::mayAddFolder() const
{
    bool usable = !m_ids.isEmpty();
    for (const QString &id : m_ids) {
        if (!usable)
            break;
        const auto frame = m_session.shownFrame(id);
        usable = frame && !frame->isSample && m_session.canReadOriginal(*frame) &&
                 QFileInfo(frame->url.toLocalFile()).isFile();
    }
    if (!usable) {
        m_session.setNotice(unavailableNotice());
        return false;
    }
    if (m_session.hasActiveWrites()) {
        m_session.setNotice(busyNotice());
        return false;
    }
    return true;
}

namespace RenameFolderRules {

Validated validated(const QString &proposed)
{
    try {
        return {storage::FileOperations::validatedFolderName(proposed), {}};
    } catch (const storage::FileOperationError &error) {
        return {std::nullopt, error.message()};
    }
}

bool renameEnabled(const QString &proposed, const QString &currentName, bool renaming, bool captureBusy)
{
    if (renaming)
        return false;
    const Validated name = validated(proposed);
    return name.name && *name.name != currentName && !captureBusy;
}

QString failureMessage(const std::exception_ptr &failure, const QString &typed)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error &error) {
        // The system's text names the cause but neither the name nor a way on.
        if (error.code() == std::errc::file_exists || error.code() == std::errc::directory_not_empty)
            return QStringLiteral("An item named \u201C%1\u201D already exists beside this folder. Choose another name.")
                .arg(validated(typed).name.value_or(typed.trimmed()));
        return QStringLiteral("The folder could not be renamed: %1. Make sure the folder is available, then try again.")
            .arg(QString::fromLocal8Bit(error.code().message().c_str()));
    } catch (...) {
        return storage::describeFailure(std::current_exception());
    }
}

QCoro::Task<std::optional<QString>> outcome(QCoro::Task<void> rename, QString typed)
{
    try {
        co_await std::move(rename);
    } catch (...) {
        co_return failureMessage(std::current_exception(), typed);
    }
    co_return std::nullopt;
}

} // namespace RenameFolderRules

} // namespace window
