/*
 * Lays a block with a source icon, title, warning sign and position over a given title block while
 * a frame is being previewed. follow() creates the block and a Follower, which listens to the
 * session: on a change it fills the block through setFrame() and shows it, or hides it when there
 * is no previewed frame. The icon is loaded separately by a coroutine, and a placeholder is drawn
 * until, or unless, an image arrives. The title block owns the block, which owns the Follower, so
 * they go together.
 */
#include "app/viewer/ui/PreviewToolbarMetadata.h"

#include "app/images/FaviconStore.h"
#include "app/library/LibrarySession.h"
#include "app/viewer/InspectorFacts.h"
#include "app/window/TimecodeSpeech.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace viewer::ui {

namespace {

constexpr int iconSide = 20;

std::optional<QUrl> webURL(const std::optional<model::Url> &url)
{
    if (!url)
        return std::nullopt;
    return url->toQUrl();
}

// Keeps the block over the title block and filled with the previewed frame.
class Follower final : public QObject
{
public:
    Follower(library::LibrarySession &session, QWidget *titleBlock, PreviewToolbarMetadata *block)
        : QObject(block), m_session(session), m_titleBlock(titleBlock), m_block(block)
    {
        titleBlock->installEventFilter(this);
        using Session = library::LibrarySession;
        // update() looks up the frame anew on either signal, so data changed under the same ID is
        // picked up as well as a new ID.
        for (const auto signal : {&Session::previewIDChanged, &Session::snapshotChanged})
            connect(&session, signal, this, &Follower::update);
        update();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_titleBlock && event->type() == QEvent::Resize && m_block)
            m_block->setGeometry(m_titleBlock->rect());
        return false;
    }

    void update()
    {
        if (!m_block || !m_titleBlock)
            return;
        const std::optional<model::FrameItem> frame =
            m_session.previewID() ? m_session.activeFrame() : std::optional<model::FrameItem>();
        if (!frame) {
            m_block->hide();
            return;
        }
        // Filled and placed before it is shown, so the previous frame is not seen when the block
        // appears. raise() puts it above the title block's own children.
        m_block->setFrame(*frame);
        m_block->setGeometry(m_titleBlock->rect());
        m_block->raise();
        m_block->show();
    }

private:
    library::LibrarySession &m_session;
    QPointer<QWidget> m_titleBlock;
    QPointer<PreviewToolbarMetadata> m_block;
};

} // namespace

SourceIconView::SourceIconView(QWidget *parent, Loader loader) : QWidget(parent), m_loader(std::move(loader))
{
    if (!m_loader)
        m_loader = [](QList<QUrl> candidates, std::stop_token token) {
            return images::FaviconStore::shared().image(std::move(candidates), std::nullopt, token);
        };
    setFixedSize(iconSide, iconSide);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

SourceIconView::~SourceIconView()
{
    // The coroutine may still be waiting. On resuming it finds its QPointer null and touches
    // nothing; the stop request lets the loader end early.
    if (m_loading)
        m_loading->request_stop();
}

void SourceIconView::setFrame(const model::FrameItem &frame)
{
    m_stack = frame.sourceID.startsWith(QLatin1String("imported"));
    const QList<QUrl> candidates =
        images::FaviconStore::candidates(webURL(frame.faviconURL), webURL(frame.sourceURL));
    QString requestID;
    for (const QUrl &url : candidates)
        requestID += url.toString(QUrl::FullyEncoded);
    // Comes before the early returns, because m_stack decides the placeholder and can change while
    // the request stays the same.
    update();
    // Already being loaded, or already answered, even if the answer was no image: a load without a
    // result is not repeated while the request stays the same.
    if (requestID == m_requestID && (m_loading || (m_loaded && m_loaded->first == requestID)))
        return;
    m_requestID = requestID;
    if (m_loading)
        m_loading->request_stop();
    m_loading.reset();
    // Going from A to B and back to A before B has loaded ends here: B's load is stopped and A's
    // image is still held.
    if (m_loaded && m_loaded->first == requestID)
        return;
    if (candidates.isEmpty()) {
        m_loaded = std::pair{requestID, std::optional<QImage>()};
        return;
    }
    m_loading = std::make_shared<std::stop_source>();
    load(candidates, requestID, m_loading);
}

QCoro::Task<void> SourceIconView::load(QList<QUrl> candidates, QString requestID,
                                       std::shared_ptr<std::stop_source> stop)
{
    QPointer<SourceIconView> self(this);
    std::optional<QImage> image = co_await m_loader(std::move(candidates), stop->get_token());
    // The view may be gone or may have moved to another request during the wait. If neither,
    // m_loading is still this load, since setFrame() requests a stop before replacing it.
    if (!self || stop->stop_requested())
        co_return;
    m_loading.reset();
    m_loaded = std::pair{requestID, std::move(image)};
    update();
}

std::optional<QImage> SourceIconView::favicon() const
{
    // Until the new request is answered the old image fails the ID test, so one source's icon is
    // not shown for another.
    if (m_loaded && m_loaded->first == m_requestID && m_loaded->second && !m_loaded->second->isNull())
        return m_loaded->second;
    return std::nullopt;
}

void SourceIconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, iconSide, iconSide);
    if (const auto icon = favicon()) {
        QSizeF size = QSizeF(icon->size()).scaled(frame.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), size);
        target.moveCenter(frame.center());
        painter.drawImage(target, *icon);
        return;
    }
    const QColor colour = palette().color(QPalette::PlaceholderText);
    painter.setPen(QPen(colour, 1.3));
    painter.setBrush(Qt::NoBrush);
    // Leaves 16 by 16 starting at 2. The stack is an outlined card at (5, 2) and a filled one at
    // (2, 6), both 13 by 12; the globe is a circle with an inner ellipse from x 6 to 14 and a line
    // across the middle.
    const QRectF box = frame.adjusted(2, 2, -2, -2);
    if (m_stack) {
        painter.drawRoundedRect(QRectF(box.left() + 3, box.top(), box.width() - 3, box.height() - 4), 2, 2);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(box.left(), box.top() + 4, box.width() - 3, box.height() - 4), 2, 2);
        return;
    }
    painter.drawEllipse(box);
    painter.drawEllipse(QRectF(box.center().x() - box.width() / 4, box.top(), box.width() / 2, box.height()));
    painter.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
}

PreviewToolbarMetadata::PreviewToolbarMetadata(QWidget *parent, SourceIconView::Loader loader) : QWidget(parent)
{
    setObjectName(QStringLiteral("previewMetadata"));
    // Covers the library's own title block beneath it.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 0, 0);
    row->setSpacing(8);
    m_icon = new SourceIconView(this, std::move(loader));
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    column->addStretch();
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("previewTitle"));
    m_title->setTextFormat(Qt::PlainText);
    // Ignored drops the text's own width from the layout, so a long title does not push the block
    // wider or squeeze out the warning sign beside it.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    titleRow->addWidget(m_title, 1);
    m_warning = new QLabel(QString(QChar(0x26A0)), this);
    m_warning->setObjectName(QStringLiteral("previewWarning"));
    m_warning->setTextFormat(Qt::PlainText);
    QPalette warningPalette = m_warning->palette();
    warningPalette.setColor(QPalette::WindowText, QColor(0xff, 0x95, 0x00));
    m_warning->setPalette(warningPalette);
    m_warning->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    titleRow->addWidget(m_warning);
    column->addLayout(titleRow);
    m_position = new QLabel(this);
    m_position->setObjectName(QStringLiteral("previewPosition"));
    m_position->setTextFormat(Qt::PlainText);
    m_position->setForegroundRole(QPalette::PlaceholderText);
    QFont positionFont = m_position->font();
    positionFont.setPointSizeF(positionFont.pointSizeF() * 0.85);
    positionFont.setStyleHint(QFont::Monospace, QFont::PreferMatch);
    m_position->setFont(positionFont);
    column->addWidget(m_position);
    column->addStretch();
    row->addLayout(column, 1);
}

void PreviewToolbarMetadata::setFrame(const model::FrameItem &frame)
{
    m_icon->setFrame(frame);
    // A title too long for the space is cut off; the tooltip holds all of it.
    m_title->setText(frame.title);
    m_title->setToolTip(frame.title);
    // The sign alone explains nothing on hover or to a screen reader, so the warning's text goes
    // to both. A frame without a warning clears what the frame before it left.
    m_warning->setVisible(frame.metadataWarning.has_value());
    m_warning->setToolTip(frame.metadataWarning.value_or(QString()));
    m_warning->setAccessibleName(frame.metadataWarning.value_or(QString()));
    const std::optional<QString> position = InspectorContent::toolbarPosition(frame);
    m_position->setVisible(position.has_value());
    m_position->setText(position.value_or(QString()));
    m_position->setToolTip(position ? InspectorContent::toolbarPositionToolTip(*position) : QString());
    m_position->setAccessibleName(position ? window::TimecodeSpeech::spoken(*position) : QString());
}

PreviewToolbarMetadata *PreviewToolbarMetadata::follow(library::LibrarySession &session, QWidget *titleBlock,
                                                       SourceIconView::Loader loader)
{
    auto *block = new PreviewToolbarMetadata(titleBlock, std::move(loader));
    // Hidden first; the Follower's constructor runs update() and shows the block at once if a
    // frame is already previewed. No pointer to the Follower is kept, as it is a child of the
    // block.
    block->hide();
    new Follower(session, titleBlock, block);
    return block;
}

} // namespace viewer::ui
