#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

#include <QMenu>
class QWidget;

namespace library {
class LibrarySession;
}
namespace window {
class FrameShare;
}

namespace window::ui {

// The share picker: a menu at the toolbar's Share item (or the middle of the
// window when the item is not shown) offering Copy, Send by E-mail (when
// xdg-email exists) and Reveal in File Manager. It answers the share logic's
// request and reports what the user chose and how the service ended.
class SharePicker : public QObject
{
    Q_OBJECT

public:
    // `anchor` gives the Share item's button, or nothing.
    SharePicker(library::LibrarySession &library, window::FrameShare &share, QWidget *window,
                std::function<QWidget *()> anchor, QObject *parent = nullptr);

    // Hands files to the file manager; the window's reveal by default.
    std::function<void(const QList<QUrl> &, std::function<void(bool)>)> reveal;
    // Starts a program detached; the default starts it for real.
    std::function<bool(const QString &, const QStringList &)> startDetached;
    // The e-mail program's path, empty when there is none.
    std::function<QString()> emailProgram;

    QMenu *menu() const { return m_menu; }

private:
    void present(const QList<QUrl> &urls);

    library::LibrarySession &m_library;
    window::FrameShare &m_share;
    QWidget *m_window;
    std::function<QWidget *()> m_anchor;
    QPointer<QMenu> m_menu;
};

} // namespace window::ui
