#pragma once

#include "app/model/LibraryRecords.h"

#include <QImage>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QLabel;

namespace library {
class LibrarySession;
}

namespace viewer::ui {

// The site icon of a frame's source in a 20-point square: the favicon once it
// has arrived, a globe (or a stack of photos for imported sources) until then
// and when there is none. An icon that arrives for other candidates than the
// current ones is never shown.
class SourceIconView final : public QWidget
{
    Q_OBJECT

public:
    using Loader = std::function<QCoro::Task<std::optional<QImage>>(QList<QUrl> candidates, std::stop_token)>;

    // Absent loader: the shared favicon store.
    explicit SourceIconView(QWidget *parent = nullptr, Loader loader = {});
    ~SourceIconView() override;

    void setFrame(const model::FrameItem &frame);
    // The icon shown, when one has arrived for the current candidates.
    std::optional<QImage> favicon() const;
    bool showsStack() const { return m_stack; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<void> load(QList<QUrl> candidates, QString requestID, std::shared_ptr<std::stop_source> stop);

    Loader m_loader;
    QString m_requestID;
    bool m_stack = false;
    // The last finished request and its result.
    std::optional<std::pair<QString, std::optional<QImage>>> m_loaded;
    std::shared_ptr<std::stop_source> m_loading;
};

// The toolbar's title block while a frame is previewed: the source's icon,
// the frame's title (with an orange warning sign when its embedded metadata
// has a problem) and below it the video position, marked when approximate.
// It holds no state of its own and follows the frame it is given.
class PreviewToolbarMetadata final : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewToolbarMetadata(QWidget *parent = nullptr, SourceIconView::Loader loader = {});

    void setFrame(const model::FrameItem &frame);

    SourceIconView *icon() const { return m_icon; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *warningLabel() const { return m_warning; }
    QLabel *positionLabel() const { return m_position; }

    // Lays a block over the toolbar's title block and shows it, filled with
    // the previewed frame, while the library previews one.
    static PreviewToolbarMetadata *follow(library::LibrarySession &session, QWidget *titleBlock,
                                          SourceIconView::Loader loader = {});

private:
    SourceIconView *m_icon;
    QLabel *m_title;
    QLabel *m_warning;
    QLabel *m_position;
};

} // namespace viewer::ui
