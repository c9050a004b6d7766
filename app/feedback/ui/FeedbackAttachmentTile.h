#pragma once

#include "app/feedback/FeedbackDraft.h"

#include <QAbstractButton>
#include <QFutureWatcher>
#include <QImage>
#include <QWidget>

#include <optional>
#include <stop_token>

class QVariantAnimation;

namespace feedback::ui {

// The small round remove button in a tile's corner.
class FeedbackRemoveButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit FeedbackRemoveButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One attachment of the form: its thumbnail (made off the main thread from
// the bytes that will be sent) or a photo or film symbol, a play badge for a
// video and a remove button.
class FeedbackAttachmentTile : public QWidget
{
    Q_OBJECT

public:
    static constexpr int height = 80;

    // `appear` plays the insertion transition (a scale from 0.94 and a fade).
    FeedbackAttachmentTile(FeedbackAttachment attachment, bool appear, QWidget *parent = nullptr);
    ~FeedbackAttachmentTile() override;

    const FeedbackAttachment &attachment() const { return m_attachment; }
    bool isVideo() const;
    const std::optional<QImage> &thumbnail() const { return m_thumbnail; }
    FeedbackRemoveButton *removeButton() const { return m_remove; }
    // The hover help: the file name, " · " and the size in decimal units.
    static QString helpText(const FeedbackAttachment &attachment);

Q_SIGNALS:
    void removeRequested(const QUuid &id);
    // The thumbnail task ended (with or without an image).
    void thumbnailFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void startThumbnail();

    FeedbackAttachment m_attachment;
    std::optional<QImage> m_thumbnail;
    FeedbackRemoveButton *m_remove;
    QFutureWatcher<std::optional<QImage>> m_watcher;
    std::stop_source m_stop;
    QVariantAnimation *m_appearance = nullptr;
    qreal m_appeared = 1;
};

// The dashed Attach tile: a paperclip, or a small progress indicator while
// files are read, and "Attach".
class FeedbackAttachButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit FeedbackAttachButton(QWidget *parent = nullptr);

    void setReading(bool reading);
    bool isReading() const { return m_reading; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_indicator;
    bool m_reading = false;
};

} // namespace feedback::ui
