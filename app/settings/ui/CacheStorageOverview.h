#pragma once

// The storage usage overview at the top of the Storage page: the header with
// the used and allowed bytes, the usage bar, the flowing legend, the
// over-allowance line and the site-icon line; a progress placeholder until
// the first measurement. It shows the summary it is given and keeps nothing.

#include "app/settings/StorageUsageOverview.h"

#include <QLayout>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace settings::ui {

// A small turning arc: the indeterminate progress of a row.
class SettingsProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsProgressIndicator(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_timer = 0;
    int m_angle = 0;
};

// The bar: 18 pt high, the segments side by side from the leading edge at
// their fractions of the width, over a separator-coloured track clipped to a
// 6 pt rounded rectangle; a 1 pt border with increased contrast.
class StorageUsageBar : public QWidget
{
    Q_OBJECT

public:
    explicit StorageUsageBar(QWidget *parent = nullptr);

    void setSegments(const std::vector<StorageLegendEntry> &segments, const QString &accessibilitySummary);
    const std::vector<StorageLegendEntry> &segments() const { return m_segments; }
    // The segments' rectangles for the current width, in order.
    std::vector<QRectF> segmentRects() const;
    bool bordered() const;

    QSize sizeHint() const override { return {200, 18}; }
    QSize minimumSizeHint() const override { return {0, 18}; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<StorageLegendEntry> m_segments;
};

// One legend entry: an 8 pt dot of the kind's colour, 5 pt, then the name and
// byte count, wrapping within the width it gets.
class StorageLegendEntryView : public QWidget
{
    Q_OBJECT

public:
    explicit StorageLegendEntryView(const StorageLegendEntry &entry, QWidget *parent = nullptr);

    const StorageLegendEntry &entry() const { return m_entry; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The size reported for a proposed width (absent: unbounded).
    QSizeF reportedSize(std::optional<double> proposed) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textRect(int width) const;

    StorageLegendEntry m_entry;
};

// The flowing container of the legend entries (16 pt apart on a line, 8 pt between lines).
class StorageLegendLayout : public QLayout
{
public:
    StorageLegendLayout(double horizontalSpacing, double verticalSpacing, QWidget *parent = nullptr);
    ~StorageLegendLayout() override;

    StorageLegendArrangement arrangement(std::optional<double> width) const;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    double m_horizontal;
    double m_vertical;
    std::vector<QLayoutItem *> m_items;
};

// Title and headline on one line when they fit, else stacked 6 pt apart.
class StorageOverviewHeader : public QWidget
{
    Q_OBJECT

public:
    explicit StorageOverviewHeader(QWidget *parent = nullptr);

    void setHeadline(const std::optional<QString> &headline);
    bool oneLine() const { return oneLineAt(width()); }
    QLabel *title() const { return m_title; }
    QLabel *headline() const { return m_headline; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool oneLineAt(int width) const;
    void place();

    QLabel *m_title;
    QLabel *m_headline;
};

class CacheStorageOverview : public QWidget
{
    Q_OBJECT

public:
    explicit CacheStorageOverview(QWidget *parent = nullptr);

    // Rebuilt from the summary each time; no animation.
    void setSummary(const std::optional<images::CacheStorageSummary> &summary);

    StorageOverviewHeader *header() const { return m_header; }
    QWidget *placeholder() const { return m_placeholder; }
    StorageUsageBar *bar() const { return m_bar; }
    QWidget *legend() const { return m_legend; }
    QList<StorageLegendEntryView *> legendEntries() const;
    QLabel *overAllowance() const { return m_overAllowance; }
    QLabel *siteIcons() const { return m_siteIcons; }

private:
    StorageOverviewHeader *m_header;
    QWidget *m_placeholder;
    StorageUsageBar *m_bar;
    QWidget *m_legend;
    StorageLegendLayout *m_legendLayout;
    QLabel *m_overAllowance;
    QLabel *m_siteIcons;
};

} // namespace settings::ui
