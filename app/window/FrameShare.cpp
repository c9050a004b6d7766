#include "app/window/FrameShare.h"

#include "app/window/LibraryWindowState.h"

#include <QMetaObject>

namespace window {

FrameShare::FrameShare(LibraryWindowState &state, Record record, QObject *parent)
    : QObject(parent), m_state(state), m_record(record ? std::move(record) : Record([](auto &&...) {}))
{
    connect(&state, &LibraryWindowState::shareURLsChanged, this, &FrameShare::update);
}

void FrameShare::update()
{
    const auto &urls = m_state.shareURLs();
    if (!m_attached || !urls || urls->isEmpty() || m_presentingURLs)
        return;
    m_presentingURLs = *urls;
    QMetaObject::invokeMethod(this, [this, list = *urls] { scheduled(list); }, Qt::QueuedConnection);
}

void FrameShare::scheduled(const QList<QUrl> &urls)
{
    const bool current = m_state.shareURLs() == urls;
    if (m_attached && current && inWindow()) {
        m_usage = m_state.shareUsage();
        m_itemCount = QSet<QUrl>(urls.begin(), urls.end()).size();
        m_record(QStringLiteral("initiated"), m_itemCount, QStringLiteral("none"), m_usage);
        Q_EMIT present(urls);
        return;
    }
    m_presentingURLs.reset();
    if (m_attached && current)
        finish();
    // A request that changed meanwhile is handled now.
    update();
}

void FrameShare::finish()
{
    if (m_attached)
        m_state.setShareURLs(std::nullopt);
}

std::optional<QUuid> FrameShare::chosen(bool serviceChosen)
{
    std::optional<QUuid> id;
    if (serviceChosen) {
        id = QUuid::createUuid();
        if (m_receipts.size() >= maximumReceipts)
            m_receipts.remove(m_receiptOrder.takeFirst());
        const QList<QUrl> urls = m_presentingURLs.value_or(QList<QUrl>());
        m_receipts.insert(*id, Receipt{m_usage, QSet<QUrl>(urls.begin(), urls.end()), urls.size()});
        m_receiptOrder.append(*id);
    } else {
        m_record(QStringLiteral("cancelled"), m_itemCount, QStringLiteral("none"), m_usage);
    }
    m_presentingURLs.reset();
    finish();
    return id;
}

void FrameShare::shared(const QUuid &receipt, const QList<QUrl> &items)
{
    const auto found = m_receipts.constFind(receipt);
    if (found == m_receipts.cend())
        return;
    QSet<QUrl> files;
    qsizetype fileItems = 0;
    for (const QUrl &item : items) {
        if (item.isLocalFile()) {
            files.insert(item);
            ++fileItems;
        }
    }
    if (files == found->urls && items.size() == found->count)
        m_record(QStringLiteral("handed_off"), fileItems, QStringLiteral("none"), found->usage);
    m_receipts.erase(found);
    m_receiptOrder.removeOne(receipt);
}

void FrameShare::failed(const QUuid &receipt)
{
    const auto found = m_receipts.constFind(receipt);
    if (found == m_receipts.cend())
        return;
    m_record(QStringLiteral("failed"), found->count, QStringLiteral("service_rejected"), found->usage);
    m_receipts.erase(found);
    m_receiptOrder.removeOne(receipt);
}

void FrameShare::detach()
{
    m_attached = false;
}

} // namespace window
