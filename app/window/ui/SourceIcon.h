#pragma once

#include "app/model/LibraryRecords.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace window::ui {

// The site icon of the source a frame was captured from, in a 20-point
// square: a neutral symbol ("globe", or "photo.stack" for imported sources)
// until the icon arrives or when there is none. A result that belongs to
// other candidates than the current ones is never shown.
class SourceIcon : public QWidget
{
    Q_OBJECT

public:
    static constexpr int side = 20;
    // Loads the icon of the first candidate that yields one.
    using Loader = std::function<QCoro::Task<std::optional<QImage>>(QList<QUrl>, std::stop_token)>;

    // Without a loader the shared favicon store serves the icons.
    explicit SourceIcon(QWidget *parent = nullptr, Loader loader = {});
    ~SourceIcon() override;

    void setFrame(const QString &sourceID, const std::optional<model::FrameItem> &frame);

    // The candidates' URLs one after the other; empty without candidates.
    static QString requestID(const QList<QUrl> &candidates);
    // The icon shown now, or none while the symbol is shown.
    std::optional<QImage> favicon() const;
    QString fallbackSymbol() const;

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Loaded
    {
        QString requestID;
        std::optional<QImage> image;
    };

    QCoro::Task<void> load(QList<QUrl> candidates, QString requestID, std::shared_ptr<std::stop_source> stop);
    void cancel();

    Loader m_loader;
    QString m_sourceID;
    QList<QUrl> m_candidates;
    QString m_requestID;
    std::optional<Loaded> m_loaded;
    std::shared_ptr<std::stop_source> m_task;
    QString m_taskRequestID;
};

} // namespace window::ui
