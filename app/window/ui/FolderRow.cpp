/*
 * Shows one library folder in the sidebar and accepts frames dropped on it. The folder's status
 * decides which single accessory is visible: the count, a busy bar or a status symbol. A drop is
 * checked in stages: it must start in this process, its payload must parse completely, and its ids
 * are narrowed to frames the session knows before the session is asked to move them. Menu commands
 * also go to the session, while renaming and reordering are handed to callbacks that the owner of
 * the row sets.
 */
#include "app/window/ui/FolderRow.h"

#include "app/library/LibrarySession.h"
#include "app/ui-kit/ui/PlainText.h"
#include "app/window/FileManagerReveal.h"
#include "app/window/ui/WindowSymbols.h"
#include "app/window/ui/WindowWording.h"

#include <QContextMenuEvent>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>

namespace window::ui {

namespace {

// The byte limit is tested before parsing, so an oversized payload costs no JSON work. The id
// limit counts UTF-16 units, as QString::size does, not bytes.
constexpr qsizetype maximumPayloadBytes = 4 * 1024 * 1024;
constexpr qsizetype maximumReferences = 100'000;
constexpr qsizetype maximumIdLength = 1024;
const QColor orange(0xf0, 0x8c, 0x00);

class StatusSymbol : public QWidget
{
public:
    explicit StatusSymbol(QWidget *parent) : QWidget(parent) { setFixedSize(14, 14); }
    void setSymbol(const QString &symbol)
    {
        m_symbol = symbol;
        update();
    }
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintSymbol(painter, m_symbol, QRectF(rect()), orange);
    }

private:
    QString m_symbol;
};

// Drag enter and drag move events derive from QDropEvent, so all three handlers can share this
// test.
bool carriesReferences(const QDropEvent *event)
{
    // A drag from another process has no source widget here.
    return event->source() && event->mimeData()->hasFormat(QString::fromLatin1(frameReferenceFormat));
}

} // namespace

// All or nothing: one bad entry rejects the whole payload. Repeated ids collapse, so two entries
// with the id "a" give a set of one. An empty array is well formed and gives an empty set, which
// differs from nullopt; dropEvent then finds no known frame and refuses it.
std::optional<QSet<QString>> parseFrameReferences(const QByteArray &payload)
{
    if (payload.size() > maximumPayloadBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray entries = document.array();
    if (entries.size() > maximumReferences)
        return std::nullopt;
    QSet<QString> ids;
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonValue id = entry.toObject().value(QStringLiteral("id"));
        if (!id.isString() || id.toString().isEmpty() || id.toString().size() > maximumIdLength)
            return std::nullopt;
        ids.insert(id.toString());
    }
    return ids;
}

// Writes the form that parseFrameReferences reads: the ids a and b become [{"id":"a"},{"id":"b"}].
// Order and repeats are kept here and are lost only when the payload is parsed into a set.
QByteArray encodeFrameReferences(const QStringList &ids)
{
    QJsonArray entries;
    for (const QString &id : ids)
        entries.append(QJsonObject{{QStringLiteral("id"), id}});
    return QJsonDocument(entries).toJson(QJsonDocument::Compact);
}

FolderRow::FolderRow(const model::LibraryFolder &folder, qint64 count, library::LibrarySession &session,
                     model::Destination destination, QWidget *parent)
    : SidebarRow(folder.name, folder.id == model::unsortedFolderID ? QStringLiteral("tray") : QStringLiteral("folder"),
                 std::move(destination), parent),
      m_folder(folder), m_session(session)
{
    setObjectName(QStringLiteral("folderRow"));
    setAcceptDrops(true);
    auto *status = new StatusSymbol(this);
    m_statusIcon = status;
    auto *progress = new QProgressBar(this);
    // An empty range turns the bar into a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(28, 6);
    m_progress = progress;
    row()->addWidget(m_statusIcon);
    row()->addWidget(m_progress);
    // Must come last, because refreshAccessory uses both accessory widgets created above.
    setFolder(folder, count);
}

void FolderRow::setFolder(const model::LibraryFolder &folder, qint64 count)
{
    // Stored before the accessory is refreshed, since accessory() reads the status from m_folder.
    m_folder = folder;
    setTitle(folder.name);
    setSymbol(folder.id == model::unsortedFolderID ? QStringLiteral("tray") : QStringLiteral("folder"));
    refreshAccessory(count);
}

QString FolderRow::accessory() const
{
    using Kind = model::FolderStatus::Kind;
    switch (m_folder.status.kind) {
    case Kind::warning:
    case Kind::failed:
        return QStringLiteral("warning");
    case Kind::restoring:
    case Kind::indexing:
        return QStringLiteral("progress");
    case Kind::unavailable:
        return QStringLiteral("unavailable");
    case Kind::ready:
        break;
    }
    return QStringLiteral("count");
}

// Shows exactly one accessory. Passing nullopt to setCount removes the number in every state but
// "count", so a stale count does not stand beside a warning or a busy bar.
void FolderRow::refreshAccessory(qint64 count)
{
    const QString shown = accessory();
    // The cast holds because the constructor stores nothing but a StatusSymbol in this field.
    auto *status = static_cast<StatusSymbol *>(m_statusIcon);
    status->setVisible(shown == QLatin1String("warning") || shown == QLatin1String("unavailable"));
    m_progress->setVisible(shown == QLatin1String("progress"));
    setCount(shown == QLatin1String("count") ? std::optional<qint64>(count) : std::nullopt);
    if (shown == QLatin1String("warning")) {
        status->setSymbol(QStringLiteral("exclamationmark.circle"));
        status->setToolTip(kit::plainToolTip(m_folder.status.text));
    } else if (shown == QLatin1String("unavailable")) {
        status->setSymbol(QStringLiteral("exclamationmark.triangle"));
        status->setToolTip(tr("Folder unavailable. Reconnect to continue."));
    }
    m_progress->setAccessibleName(QStringLiteral("Checking ") + m_folder.name);
}

// Enabled states are computed while building, so a menu has to be built afresh each time it opens.
// The Unsorted folder gets no rename, reconnect or remove, and a sample folder gets only the
// reveal command. A sample without a URL yields an empty menu, which contextMenuEvent discards.
QMenu *FolderRow::buildMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const QString id = m_folder.id;
    const bool inbox = id == model::unsortedFolderID;
    if (!m_folder.isSample) {
        if (!inbox) {
            QAction *rename = menu->addAction(tr("Rename…"), this, [this] { onRename(m_folder); });
            rename->setEnabled(m_session.canRenameFolder(id) && !captureBusy());
            menu->addSeparator();
        }
        QAction *refresh = menu->addAction(tr("Refresh"), this, [this, id] { m_session.refreshFolder(id); });
        refresh->setEnabled(m_folder.status.kind != model::FolderStatus::Kind::indexing);
        if (!inbox) {
            menu->addAction(tr("Reconnect…"), this, [this, id] { m_session.reconnectFolder(id); });
            menu->addAction(tr("Remove from Quillmote"), this, [this, id] { m_session.removeFolder(id); });
        }
        menu->addSeparator();
    }
    if (m_folder.url) {
        const QUrl url = m_folder.url->toQUrl();
        menu->addAction(windowSentence(WindowSentence::revealInFileManager), this, [url] {
            // The request has no parent and deletes itself when finished, so it does not depend on
            // the row or the menu still existing.
            auto *request = new window::FileManagerReveal();
            QObject::connect(request, &window::FileManagerReveal::finished, request, &QObject::deleteLater);
            request->reveal({url});
        });
    }
    return menu;
}

void FolderRow::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = buildMenu(this);
    // popup() returns at once, so the menu has to delete itself on closing. An empty one is never
    // opened and so never closes, hence the direct delete.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(event->globalPos());
}

void FolderRow::mousePressEvent(QMouseEvent *event)
{
    // Pressing any other button clears the position, so only a left press can begin a reorder
    // drag.
    m_pressedAt = event->button() == Qt::LeftButton ? std::optional(event->position().toPoint()) : std::nullopt;
    SidebarRow::mousePressEvent(event);
}

void FolderRow::mouseMoveEvent(QMouseEvent *event)
{
    // The distance is the sum of both axes: with a start distance of 10, moving 6 across and 4
    // down is enough.
    if (m_pressedAt && onReorderDrag && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - *m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the callback so that later moves of the same press cannot start a second
        // drag.
        m_pressedAt.reset();
        onReorderDrag(this);
        return;
    }
    SidebarRow::mouseMoveEvent(event);
}

void FolderRow::setTargeted(bool targeted)
{
    if (targeted == m_targeted)
        return;
    m_targeted = targeted;
    update();
}

void FolderRow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!carriesReferences(event)) {
        event->ignore();
        return;
    }
    // The highlight is decided once, on entry, and does not gate the drop: the proposal is
    // accepted either way and moveFrames has the final say in dropEvent.
    setTargeted(!m_session.fileOperationBusy() && m_folder.status.kind != model::FolderStatus::Kind::unavailable);
    event->acceptProposedAction();
}

void FolderRow::dragMoveEvent(QDragMoveEvent *event)
{
    if (carriesReferences(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FolderRow::dragLeaveEvent(QDragLeaveEvent *event)
{
    setTargeted(false);
    event->accept();
}

void FolderRow::dropEvent(QDropEvent *event)
{
    setTargeted(false);
    if (!carriesReferences(event)) {
        event->ignore();
        return;
    }
    const auto ids = parseFrameReferences(event->mimeData()->data(QString::fromLatin1(frameReferenceFormat)));
    if (!ids) {
        event->ignore();
        return;
    }
    // Ids that name no frame of the library are left out.
    library::IdSet known;
    for (const model::FrameItem &frame : m_session.frames()) {
        if (ids->contains(frame.id))
            known.insert(frame.id);
    }
    // Nothing known to move and a refused move end alike, with the drop ignored.
    if (known.isEmpty() || !m_session.moveFrames(known, m_folder.id, undoManager())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void FolderRow::paintBackground(QPainter &painter)
{
    if (!m_targeted)
        return;
    const QRectF bounds = QRectF(rect()).adjusted(2, 1, -2, -1);
    QPainterPath shape;
    // Inset one more pixel because the 2 pixel pen is centred on the path. In a row of 200 by 30
    // the path runs from 3 to 197 across, and the stroke reaches 2 and 198, the edges of bounds.
    shape.addRoundedRect(bounds.adjusted(1, 1, -1, -1), 6, 6);
    QColor accent = palette().color(QPalette::Highlight);
    QColor fill = accent;
    fill.setAlphaF(0.15f);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(accent, 2));
    painter.drawPath(shape);
}

} // namespace window::ui
