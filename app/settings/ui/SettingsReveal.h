#pragma once

// The reveal of a settings row chosen in the search: the row is scrolled to
// the middle of its page, outlined for 1.5 s and its title announced; the
// outline then fades over 0.2 s (at once with reduced motion). A newer reveal,
// or clearing the request, takes the outline away at once.

#include "app/settings/SettingsSearchRequest.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVariantAnimation;

namespace settings::ui {

// The highlight of a revealed row, 4 pt beyond it on every side: an accent
// fill behind the row and an accent outline over it.
class SettingsRevealHighlight : public QWidget
{
    Q_OBJECT

public:
    static constexpr int outset = 4;
    static constexpr double radius = 8;
    enum class Layer { fill, outline };

    SettingsRevealHighlight(QWidget *target, Layer layer, bool increasedContrast);

    Layer layer() const { return m_layer; }
    QWidget *target() const { return m_target; }
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);
    // The fill's opacity: 0.15, or 0.28 with increased contrast.
    static double fillOpacity(bool increasedContrast) { return increasedContrast ? 0.28 : 0.15; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    QPointer<QWidget> m_target;
    Layer m_layer;
    bool m_increasedContrast;
    double m_opacity = 1;
};

class SettingsReveal : public QObject
{
    Q_OBJECT

public:
    explicit SettingsReveal(QObject *parent = nullptr);
    ~SettingsReveal() override;

    void setReduceMotion(std::function<bool()> reduceMotion) { m_reduceMotion = std::move(reduceMotion); }
    // Shorter holds and fades for tests.
    void setTimings(int holdMs, int fadeMs);

    // Reveals the row of `page` whose object name is the request's target, in
    // `scroll` when given. A row without a size yet is revealed once it has one,
    // if the request is still current. No such row: nothing happens.
    void reveal(QWidget *page, QScrollArea *scroll, const SettingsSearchRequest &request);
    // Outlines and announces a row that its page has scrolled to itself.
    void highlight(QWidget *target, const SettingsSearchRequest &request);
    // The request went away or changed: the outline goes at once.
    void cancel();

    // The outline of the row revealed now; its fill is behind the row.
    SettingsRevealHighlight *currentHighlight() const { return m_highlight; }
    SettingsRevealHighlight *currentFill() const { return m_fill; }
    std::optional<SettingsSearchRequest> currentRequest() const { return m_request; }

Q_SIGNALS:
    // Before the row is looked up: a page may open the group that holds it.
    void revealing(const settings::SettingsSearchRequest &request);
    void announced(const QString &title);
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void start(QWidget *target, QScrollArea *scroll, const SettingsSearchRequest &request, quint64 generation);
    void show(QWidget *target, QScrollArea *scroll, const SettingsSearchRequest &request, quint64 generation);
    void fadeOut(quint64 generation);

    std::function<bool()> m_reduceMotion;
    int m_holdMs = 1500;
    int m_fadeMs = 200;
    quint64 m_generation = 0;
    std::optional<SettingsSearchRequest> m_request;
    QPointer<QWidget> m_waitingFor;
    QPointer<QScrollArea> m_waitingScroll;
    void removeHighlight();

    QPointer<SettingsRevealHighlight> m_highlight;
    QPointer<SettingsRevealHighlight> m_fill;
    QPointer<QVariantAnimation> m_fade;
};

// Whether a row has a size to be revealed at.
bool laidOut(const QWidget *row);

} // namespace settings::ui
