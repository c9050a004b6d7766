/*
 * Shows a scrolling list of labelled facts about a selection or a folder and reads the file facts
 * behind them in the background. setContent() and setMetadataActive() both call refresh() to show
 * what is known, then load() to start a read if the loaded facts do not answer the current
 * request. When the read ends, its result is stored with the request and frames it belongs to, and
 * refresh() runs again. Rows are found by their label text, so the labels made in the constructor
 * and those used in refresh() must agree.
 */
#include "app/viewer/ui/InspectorSummaryView.h"

#include "app/viewer/ui/InspectorBlocks.h"
#include "app/window/FileManagerReveal.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace viewer::ui {

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

InspectorSummaryView::InspectorSummaryView(std::function<void()> onClose, QWidget *parent)
    : QScrollArea(parent), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("inspectorSummary"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    auto *content = new QWidget(this);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(20);
    m_header = new InspectorHeader(QStringLiteral("Folder"), [this] {
        if (m_onClose)
            m_onClose();
    });
    stack->addWidget(m_header);
    m_title = new InspectorValue(content);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    m_title->setFont(titleFont);
    stack->addWidget(m_title);
    stack->addWidget(divider(content));

    auto *counts = new QWidget(content);
    auto *countsRow = new QHBoxLayout(counts);
    countsRow->setContentsMargins(0, 0, 0, 0);
    countsRow->setSpacing(24);
    for (const QString &label : {QStringLiteral("Frames"), QStringLiteral("Size")}) {
        auto *row = new InspectorRow(label, counts, 6);
        m_rows.append(row);
        countsRow->addWidget(row, 0, Qt::AlignTop);
    }
    countsRow->addStretch();
    stack->addWidget(counts);
    m_unavailable = inspectorNote(QString(), content);
    m_unavailable->setObjectName(QStringLiteral("sizeUnavailable"));
    stack->addWidget(m_unavailable);
    for (const QString &label : {QStringLiteral("Sources"), QStringLiteral("Folders"), QStringLiteral("Created")}) {
        auto *row = new InspectorRow(label, content, 6);
        m_rows.append(row);
        stack->addWidget(row);
    }
    // The line, the row and the button share one container, so that hiding it removes them
    // together when there is no folder.
    m_location = new QWidget(content);
    auto *location = new QVBoxLayout(m_location);
    location->setContentsMargins(0, 0, 0, 0);
    location->setSpacing(20);
    location->addWidget(divider(m_location));
    auto *locationRow = new InspectorRow(QStringLiteral("Location"), m_location, 6);
    m_rows.append(locationRow);
    location->addWidget(locationRow);
    m_reveal = new QPushButton(QStringLiteral("Reveal in File Manager"), m_location);
    m_reveal->setObjectName(QStringLiteral("revealFolder"));
    m_reveal->setFlat(true);
    m_reveal->setCursor(Qt::PointingHandCursor);
    m_reveal->setForegroundRole(QPalette::Link);
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        if (!m_content.folderURL)
            return;
        if (revealFolder) {
            revealFolder(*m_content.folderURL);
            return;
        }
        // Has no parent and deletes itself when finished. The connection comes before reveal() so
        // that a finish signalled during the call is caught as well.
        auto *request = new window::FileManagerReveal();
        connect(request, &window::FileManagerReveal::finished, request, &QObject::deleteLater);
        request->reveal({*m_content.folderURL});
    });
    location->addWidget(m_reveal, 0, Qt::AlignLeft);
    stack->addWidget(m_location);
    stack->addStretch();
    setWidget(content);
    refresh();
}

InspectorRow *InspectorSummaryView::row(const QString &label) const
{
    for (InspectorRow *row : m_rows)
        if (row->label()->text() == label)
            return row;
    return nullptr;
}

QString InspectorSummaryView::valueOf(const QString &label) const
{
    const InspectorRow *found = row(label);
    return found ? found->value()->value() : QString();
}

bool InspectorSummaryView::rowShown(const QString &label) const
{
    const InspectorRow *found = row(label);
    if (!found || found->isHidden())
        return false;
    // isHidden() tells only whether the row itself was hidden, so the container around Location
    // has to be asked too.
    return label != QLatin1String("Location") || !m_location->isHidden();
}

QString InspectorSummaryView::headerTitle() const
{
    return m_header->title()->value();
}

void InspectorSummaryView::setContent(Content content)
{
    m_content = std::move(content);
    // Both caches belong to the old content and must go before refresh(), which would otherwise
    // compare the loaded facts with the old request and show the old source count.
    m_request.reset();
    m_sourceCount.reset();
    refresh();
    load();
}

void InspectorSummaryView::setMetadataActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    // Cancels a read in progress. load() cleared the facts when it started that read, so a view
    // hidden in mid-read has none, and load() starts over when it is shown again.
    if (!active)
        m_read.stop();
    refresh();
    load();
}

void InspectorSummaryView::setReducedMotion(bool reduced)
{
    m_reducedMotion = reduced;
    m_title->reducedMotion = reduced;
    for (InspectorRow *row : std::as_const(m_rows))
        row->value()->reducedMotion = reduced;
}

std::optional<InspectorFileSummary::Request> InspectorSummaryView::currentRequest() const
{
    if (!m_active)
        return std::nullopt;
    // Built once for each content and kept. The inactive case returns before this, so a hidden
    // view does not do the work.
    if (!m_request)
        m_request = InspectorContent::request(m_content.frames, m_content.folderURL);
    return m_request;
}

bool InspectorSummaryView::loadedAnswersCurrent() const
{
    if (!m_active || !m_loadedRequest)
        return false;
    // The cheap test comes first: frames sharing their positions with the loaded ones need no new
    // request. Otherwise the requests are compared, so other frames that yield an equal request
    // still count as answered.
    if (m_loadedFrames.sharesPositionsWith(m_content.frames) && m_loadedRequest->folder == m_content.folderURL)
        return true;
    return m_loadedRequest == currentRequest();
}

std::optional<InspectorFileSummary> InspectorSummaryView::shownDetails() const
{
    if (!m_active)
        return m_loadedDetails;
    // While active, facts loaded for other content count as none, so stale sizes are not shown
    // under a new title.
    return loadedAnswersCurrent() ? m_loadedDetails : std::nullopt;
}

void InspectorSummaryView::load()
{
    if (!m_active)
        return;
    // Facts are required as well as a matching request: a read that ended without a result leaves
    // them empty, and the next load() tries again.
    if (m_loadedDetails && loadedAnswersCurrent())
        return;
    const std::optional<InspectorFileSummary::Request> request = currentRequest();
    if (m_read.running() == request)
        return;
    // Cleared and redrawn before the read starts, so the old facts are gone while the new ones are
    // on their way.
    m_loadedDetails.reset();
    m_loadedRequest.reset();
    m_loadedFrames = {};
    refresh();
    // The reader runs on a worker thread and holds only its own copy of the request. The apply
    // function runs back on this view's thread and stores the frames captured at the start, which
    // lets loadedAnswersCurrent() use its quick test later.
    m_read.start(
        *request, [request = *request](std::stop_token stop) { return InspectorFileSummary::read(request, stop); },
        [this, frames = m_content.frames](const InspectorFileSummary::Request &read,
                                          std::optional<InspectorFileSummary> result) {
            m_loadedDetails = std::move(result);
            m_loadedRequest = read;
            m_loadedFrames = frames;
            refresh();
            Q_EMIT detailsChanged();
        });
}

void InspectorSummaryView::refresh()
{
    const std::optional<InspectorFileSummary> details = shownDetails();
    m_header->setTitle(m_content.selection ? QStringLiteral("Selection") : QStringLiteral("Folder"));
    setAccessibleName(m_content.selection ? QStringLiteral("Selection info") : QStringLiteral("Folder info"));
    m_title->setValue(m_content.title);
    const qsizetype frames = m_content.frames.size();
    row(QStringLiteral("Frames"))->value()->setValue(InspectorContent::count(frames), double(frames));
    row(QStringLiteral("Size"))
        ->value()
        ->setValue(InspectorContent::sizeText(details), details && (details->unavailable < 1 || details->bytes != 0)
                                                            ? double(details->bytes)
                                                            : 0.0);
    const std::optional<QString> note = InspectorContent::unavailableNote(details);
    m_unavailable->setVisible(note.has_value());
    m_unavailable->setText(note.value_or(QString()));
    // Counted once for each content, since refresh() also runs when a read starts and ends.
    if (!m_sourceCount)
        m_sourceCount = InspectorContent::sourceCount(m_content.frames);
    row(QStringLiteral("Sources"))->value()->setValue(InspectorContent::count(*m_sourceCount), double(*m_sourceCount));
    InspectorRow *folders = row(QStringLiteral("Folders"));
    folders->setVisible(m_content.selection);
    folders->value()->setValue(m_content.selection ? InspectorContent::folderNames(m_content.frames, m_content.folders)
                                                   : QString());
    InspectorRow *created = row(QStringLiteral("Created"));
    // A hidden row keeps its last text, so rowShown() tells whether the value counts.
    const bool hasCreated = details && details->created;
    created->setVisible(hasCreated);
    if (hasCreated) {
        const QDateTime local = details->created->toLocalTime();
        const QLocale locale;
        created->value()->setValue(locale.toString(local.date(), QStringLiteral("d MMM yyyy")) + QLatin1Char(' ') +
                                   locale.toString(local.time(), QLocale::ShortFormat));
    }
    m_location->setVisible(m_content.folderURL.has_value());
    row(QStringLiteral("Location"))
        ->value()
        ->setValue(m_content.folderURL ? m_content.folderURL->toLocalFile() : QString());
}

void InspectorSummaryView::keyPressEvent(QKeyEvent *event)
{
    // Escape with a modifier goes on to the scroll area. Plain Escape is consumed even when no
    // close callback is set.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_onClose)
            m_onClose();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

} // namespace viewer::ui
