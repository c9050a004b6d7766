#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class QMimeData;
class QWidget;

namespace feedback::ui {

// Lets files be dropped anywhere on a widget, its fields included: a drag
// that carries only local file URLs is taken over the whole area (a text
// field under it does not insert the paths), while other drags (text, a
// browser's image) pass on to the widgets as usual. Clicks are never touched.
class FeedbackFileDropSurface : public QObject
{
    Q_OBJECT

public:
    explicit FeedbackFileDropSurface(QWidget *area);
    ~FeedbackFileDropSurface() override;

    // The file URLs of a drag: present only when it carries URLs and every
    // one of them is a local file.
    static std::optional<QList<QUrl>> fileUrls(const QMimeData *data);

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    // An acceptable drag is over the area.
    bool isActive() const { return m_active; }

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void targetedChanged(bool targeted);
    // Once per successful drop, with every dropped URL in the drag's order.
    void received(const QList<QUrl> &urls);

private:
    bool covers(QObject *watched) const;
    void setActive(bool active);

    QPointer<QWidget> m_area;
    bool m_enabled = true;
    bool m_active = false;
};

} // namespace feedback::ui
