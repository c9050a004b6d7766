/*
 * Keeps one of two panels in the column, the info of a single frame or a summary, and fills it
 * from the library session. Session signals queue a refresh, which picks the panel by content
 * identity, swaps it if that identity changed and hands it fresh data. While the column is
 * inactive a queued refresh only marks it stale, and setMetadataActive catches up.
 */
#include "app/viewer/ui/InspectorColumn.h"

#include "app/library/LibrarySession.h"
#include "app/viewer/ui/FrameInfoPanel.h"
#include "app/viewer/ui/InspectorSummaryView.h"

#include <QTimer>
#include <QVBoxLayout>

namespace viewer::ui {

InspectorColumn::InspectorColumn(library::LibrarySession &session, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), m_session(session), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("libraryInspector"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    using Session = library::LibrarySession;
    for (auto signal : {&Session::previewIDChanged, &Session::selectedChanged, &Session::snapshotChanged,
                        &Session::foldersChanged, &Session::framesChanged, &Session::destinationChanged})
        connect(&session, signal, this, &InspectorColumn::queueRefresh);
    // Runs at once rather than queued, so a panel exists as soon as the constructor returns.
    refresh();
}

void InspectorColumn::queueRefresh()
{
    // Signals arriving before the timer fires share one refresh: a change that emits three of them
    // rebuilds the content once.
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] {
        m_queued = false;
        // A hidden column shows nothing: it catches up when shown.
        if (m_active)
            refresh();
        else
            m_stale = true;
    });
}

void InspectorColumn::refresh()
{
    m_stale = false;
    const library::FrameList frames = InspectorContent::frames(m_session);
    const InspectorContent::ContentID id = InspectorContent::contentID(frames);
    const auto close = [this] {
        if (m_onClose)
            m_onClose();
    };
    // A new identity is a new view: a summary shown again starts without facts.
    if (id == InspectorContent::ContentID::frame && !m_info) {
        // The QPointer becomes null on deletion, so at most one panel is set and the tests on
        // m_info and m_summary below tell which one is shown.
        delete m_summary;
        m_info = new FrameInfoPanel(close, this);
        layout()->addWidget(m_info);
    } else if (id == InspectorContent::ContentID::summary && !m_summary) {
        delete m_info;
        m_summary = new InspectorSummaryView(close, this);
        m_summary->setMetadataActive(m_active);
        layout()->addWidget(m_summary);
    }
    m_contentID = id;
    if (m_info) {
        m_info->setReducedMotion(m_reducedMotion);
        m_info->setMetadataActive(m_active);
        // Asked again on each refresh, so a callback assigned after construction takes effect at
        // the next one.
        m_info->setShortcuts(shortcuts ? shortcuts() : nullptr);
        // Needs a non-empty list: m_info is set here only for the frame identity, which stands for
        // exactly one frame.
        const model::FrameItem &frame = frames.first();
        m_info->setFrame(frame, InspectorContent::folderName(frame, m_session.folders()));
        return;
    }
    InspectorSummaryView::Content content;
    content.folders = m_session.folders();
    // No frames means the folder view as a whole is summed up; otherwise the selected frames are.
    // A current folder without a URL leaves folderURL at its default.
    if (frames.isEmpty()) {
        content.title = m_session.title();
        content.frames = m_session.snapshot().collection();
        if (const auto folder = m_session.currentFolder(); folder && folder->url)
            content.folderURL = folder->url->toQUrl();
        content.selection = false;
    } else {
        content.title = QStringLiteral("Selected frames");
        content.frames = InspectorContent::sequence(frames);
        content.selection = true;
    }
    m_summary->setReducedMotion(m_reducedMotion);
    // The content first: a column being shown reads only the current frames.
    m_summary->setContent(std::move(content));
    m_summary->setMetadataActive(m_active);
}

void InspectorColumn::setMetadataActive(bool active)
{
    // Stored before the refresh, which passes m_active on to the panel. The calls below cover the
    // case where nothing was stale, and deactivation.
    m_active = active;
    if (active && m_stale)
        refresh();
    if (m_info)
        m_info->setMetadataActive(active);
    if (m_summary)
        m_summary->setMetadataActive(active);
}

void InspectorColumn::setReducedMotion(bool reduced)
{
    // Kept as well as forwarded, because refresh applies it to panels created later.
    m_reducedMotion = reduced;
    if (m_info)
        m_info->setReducedMotion(reduced);
    if (m_summary)
        m_summary->setReducedMotion(reduced);
}

} // namespace viewer::ui
