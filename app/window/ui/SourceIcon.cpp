/*
 * Shows a frame's site icon, loading it in a coroutine and painting a symbol in the meantime.
 * setFrame() turns the frame into candidate URLs and a text ID, then starts, keeps or cancels a
 * load according to that ID. load() stores its result together with the ID it was started for, and
 * favicon() hands it out only while that ID is still the current one.
 */
#include "app/window/ui/SourceIcon.h"

#include "app/images/FaviconStore.h"
#include "app/window/ui/WindowSymbols.h"

#include <QPainter>
#include <QPointer>

namespace window::ui {

SourceIcon::SourceIcon(QWidget *parent, Loader loader) : QWidget(parent), m_loader(std::move(loader))
{
    setObjectName(QStringLiteral("sourceIcon"));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!m_loader) {
        m_loader = [](QList<QUrl> candidates, std::stop_token token) {
            return images::FaviconStore::shared().image(std::move(candidates), std::nullopt, token);
        };
    }
}

SourceIcon::~SourceIcon()
{
    cancel();
}

// Order counts: the same URLs in another order make another ID and so another request.
QString SourceIcon::requestID(const QList<QUrl> &candidates)
{
    QString id;
    for (const QUrl &url : candidates)
        id += url.toString(QUrl::FullyEncoded);
    return id;
}

void SourceIcon::setFrame(const QString &sourceID, const std::optional<model::FrameItem> &frame)
{
    m_sourceID = sourceID;
    const auto qurl = [](const std::optional<model::Url> &url) {
        return url ? std::optional(url->toQUrl()) : std::nullopt;
    };
    m_candidates = frame ? images::FaviconStore::candidates(qurl(frame->faviconURL), qurl(frame->sourceURL))
                         : QList<QUrl>{};
    const QString id = requestID(m_candidates);
    const bool changed = id != m_requestID;
    m_requestID = id;
    // Repaints before the early returns below, because a new source ID can change the fallback
    // symbol while the candidates stay the same.
    update();
    // One request per list of candidates; a new list cancels the running one.
    if (m_task && m_taskRequestID == id)
        return;
    // An absent result counts as loaded too. Going from A to B and back to A starts A again, yet
    // A's stored icon shows at once if B never finished.
    if (!changed && m_loaded && m_loaded->requestID == id)
        return;
    cancel();
    if (m_candidates.isEmpty()) {
        // With no candidates the ID is empty; storing an absent result for it settles the matter
        // without a request.
        m_loaded = Loaded{id, std::nullopt};
        return;
    }
    // Both members are set before load() is called, since the coroutine starts running at once and
    // clears them if it finishes without waiting.
    m_task = std::make_shared<std::stop_source>();
    m_taskRequestID = id;
    load(m_candidates, id, m_task);
}

void SourceIcon::cancel()
{
    if (m_task) {
        // This only asks for a stop. The coroutine keeps its own reference to the stop source and
        // sees the request when it resumes.
        m_task->request_stop();
        m_task.reset();
    }
    m_taskRequestID.clear();
}

QCoro::Task<void> SourceIcon::load(QList<QUrl> candidates, QString requestID, std::shared_ptr<std::stop_source> stop)
{
    QPointer<SourceIcon> self(this);
    QCoro::Task<std::optional<QImage>> loading = m_loader(std::move(candidates), stop->get_token());
    std::optional<QImage> image = co_await std::move(loading);
    // A stopped load must leave the members alone, as m_task may already belong to a newer
    // request.
    if (stop->stop_requested() || !self)
        co_return;
    self->m_task.reset();
    self->m_taskRequestID.clear();
    // A null image is treated as no icon, so the symbol is painted and not an empty square.
    if (image && image->isNull())
        image.reset();
    // An absent result is kept too: the symbol stays without asking again.
    self->m_loaded = Loaded{requestID, std::move(image)};
    self->update();
}

std::optional<QImage> SourceIcon::favicon() const
{
    if (m_loaded && m_loaded->requestID == m_requestID)
        return m_loaded->image;
    return std::nullopt;
}

QString SourceIcon::fallbackSymbol() const
{
    return m_sourceID.startsWith(QLatin1String("imported")) ? QStringLiteral("photo.stack") : QStringLiteral("globe");
}

void SourceIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, side, side);
    if (const std::optional<QImage> icon = favicon()) {
        // Two pixels per point, fitted inside the square.
        QSizeF size = QSizeF(icon->size()) / 2.0;
        // An image of 64 by 32 is halved to 32 by 16, then scaled to 20 by 10 and centred with 5
        // points free above and below.
        size.scale(square.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), size);
        target.moveCenter(square.center());
        painter.drawImage(target, *icon);
        return;
    }
    paintSymbol(painter, fallbackSymbol(), square.adjusted(1, 1, -1, -1), palette().color(QPalette::PlaceholderText));
}

} // namespace window::ui
