#pragma once

// The pair of browser connection rows that onboarding and the Extensions
// settings page show: Chrome's row, a divider and Safari's row, following the
// capture coordinator's connection state. This desktop has no Safari of its
// own: its row and the divider show only while a Safari is reported installed
// (a stand-in of a test build).

#include <QWidget>

#include <optional>

class QImage;

namespace capture {

class BrowserConnectionRow;
class CaptureCoordinator;

class BrowserConnectionGroup : public QWidget
{
    Q_OBJECT

public:
    BrowserConnectionGroup(CaptureCoordinator &capture, bool showsBackground, QWidget *parent = nullptr);

    bool showsBackground() const { return m_showsBackground; }
    BrowserConnectionRow *chromeRow() const { return m_chrome; }
    BrowserConnectionRow *safariRow() const { return m_safari; }
    QWidget *divider() const { return m_divider; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_showsBackground;
    BrowserConnectionRow *m_chrome;
    QWidget *m_divider;
    BrowserConnectionRow *m_safari;
};

// Safari's application icon, fitted to the widget; the blue "safari" symbol
// when the desktop has no Safari (always, on Linux).
class OnboardingSafariIcon : public QWidget
{
    Q_OBJECT

public:
    explicit OnboardingSafariIcon(QWidget *parent = nullptr);

    // Looked up once per process.
    static const std::optional<QImage> &applicationIcon();

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Draws the "safari" symbol (a compass) into `rect` in `colour`.
void paintSafariSymbol(QPainter &painter, const QRectF &rect, const QColor &colour);

} // namespace capture
