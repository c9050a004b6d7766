#pragma once

#include "app/model/LibraryRecords.h"

#include <QFont>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

class QPainter;
class QPalette;

namespace grid::ui {

// Where a header's site icon comes from.
class HeaderIconSource
{
public:
    virtual ~HeaderIconSource() = default;
    virtual QCoro::Task<std::optional<QImage>> icon(QList<QUrl> candidates, std::stop_token token) = 0;
};

// The header row of one source group: a disclosure chevron, the site icon,
// the title and below it the number of frames. A painted item of the grid's
// recycle pool; the grid hit-tests it and calls activate() on a click.
class NativeGridHeader : public QObject
{
    Q_OBJECT

public:
    enum class Placeholder { none, globe, photoStack };

    struct ContentKey
    {
        QString id;
        QString title;
        qsizetype count = 0;
        std::optional<QUrl> favicon;
        std::optional<QUrl> source;
        bool collapsed = false;
        bool subtitles = false;
        bool reducedMotion = false;
        friend bool operator==(const ContentKey &, const ContentKey &) = default;
    };

    static constexpr double textInset = 44;

    explicit NativeGridHeader(HeaderIconSource &icons, QObject *parent = nullptr);
    ~NativeGridHeader() override;

    // Shows the group; the action runs on a click.
    void configure(const model::SourceGroup &group, const model::FrameItem *firstFrame, bool collapsed, bool subtitles,
                   bool reducedMotion, std::function<void()> action);
    void prepareForReuse();
    // The header entered (true) or left (false) the screen.
    void setOnScreen(bool onScreen);
    void activate();

    void setFrame(const QRectF &frame);
    QRectF frame() const { return m_frame; }
    bool enabled = true;

    // Subview frames in the header's coordinates.
    QRectF chevronFrame() const { return {0, 0, 8, 18}; }
    QRectF iconFrame() const { return {16, 0, 20, 20}; }
    QRectF titleFrame() const;
    QRectF subtitleFrame() const;

    const std::optional<ContentKey> &contentKey() const { return m_contentKey; }
    QString titleText() const { return m_contentKey ? m_contentKey->title : QString(); }
    QString subtitleText() const;
    bool subtitleHidden() const { return !m_contentKey || !m_contentKey->subtitles; }
    QString accessibilityLabel() const { return m_accessibilityLabel; }
    Placeholder placeholder() const { return m_placeholder; }
    const QImage &icon() const { return m_icon; }
    bool chevronCollapsed() const { return m_chevronCollapsed; }
    bool faviconLoading() const { return m_faviconTask != nullptr; }
    bool faviconLoaded() const { return m_faviconLoaded; }
    int faviconLoadsStarted() const { return m_faviconLoadsStarted; }

    // Paints at the frame, offset by origin.
    void paint(QPainter &painter, QPointF origin, const QPalette &palette) const;

    static QFont titleFont();
    static QFont subtitleFont();

Q_SIGNALS:
    // The header's look changed (an icon arrived).
    void changed();

private:
    void cancelFavicon();
    void loadFaviconIfNeeded();
    QCoro::Task<void> loadFavicon(QList<QUrl> candidates, int generation, QString groupID,
                                  std::shared_ptr<std::stop_source> stop);

    HeaderIconSource &m_icons;
    QRectF m_frame;
    std::optional<ContentKey> m_contentKey;
    std::function<void()> m_pressAction = [] {};
    std::shared_ptr<std::stop_source> m_faviconTask;
    int m_faviconGeneration = 0;
    bool m_faviconLoaded = false;
    int m_faviconLoadsStarted = 0;
    bool m_onScreen = false;
    double m_titleLineHeight = 0;
    double m_subtitleLineHeight = 0;
    QString m_accessibilityLabel;
    Placeholder m_placeholder = Placeholder::none;
    QImage m_icon;
    bool m_chevronCollapsed = true;
};

} // namespace grid::ui
