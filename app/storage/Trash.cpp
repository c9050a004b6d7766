#include "app/storage/Trash.h"

#include <QFile>

#include <system_error>

namespace storage::Trash {

std::optional<QString> moveToTrash(const QString &path)
{
    QString inTrash;
    QFile file(path);
    if (!file.moveToTrash())
        throw std::system_error(std::make_error_code(std::errc::operation_not_permitted), file.errorString().toStdString());
    inTrash = file.fileName();
    if (inTrash.isEmpty() || inTrash == path)
        return std::nullopt;
    return inTrash;
}

} // namespace storage::Trash
