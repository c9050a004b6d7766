#pragma once

#include "app/library/LibraryUsage.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

namespace window {

class LibraryWindowState;

// A pending share's way to the picker and back: notices the window's share
// request, asks for the picker once per request, clears the request when
// the picker is done and reports each stage ("initiated", "cancelled",
// "handed_off", "failed") of the share. A service the user chose gets a
// receipt that lives until the service reports.
class FrameShare : public QObject
{
    Q_OBJECT

public:
    // One share event: its stage, the item count, the reason, the operation.
    using Record = std::function<void(const QString &stage, qint64 count, const QString &reason,
                                      const std::optional<library::UsageOperation> &usage)>;
    static constexpr int maximumReceipts = 32;

    FrameShare(LibraryWindowState &state, Record record = {}, QObject *parent = nullptr);

    // The picker can be shown now (the window content is in a window).
    std::function<bool()> inWindow = [] { return true; };

    // The picker reports: a chosen service (a receipt for it), or none when dismissed.
    std::optional<QUuid> chosen(bool serviceChosen);
    // The service that holds the receipt shared these items, or failed.
    void shared(const QUuid &receipt, const QList<QUrl> &items);
    void failed(const QUuid &receipt);
    // The window content goes away: nothing scheduled is shown any more.
    void detach();

    bool presenting() const { return m_presentingURLs.has_value(); }
    qsizetype receipts() const { return m_receipts.size(); }

Q_SIGNALS:
    // Show the picker for these files.
    void present(const QList<QUrl> &urls);

private:
    struct Receipt
    {
        std::optional<library::UsageOperation> usage;
        QSet<QUrl> urls;
        qsizetype count = 0;
    };

    void update();
    void scheduled(const QList<QUrl> &urls);
    void finish();

    LibraryWindowState &m_state;
    Record m_record;
    bool m_attached = true;
    std::optional<QList<QUrl>> m_presentingURLs;
    std::optional<library::UsageOperation> m_usage;
    qint64 m_itemCount = 0;
    QHash<QUuid, Receipt> m_receipts;
    QList<QUuid> m_receiptOrder;
};

} // namespace window
