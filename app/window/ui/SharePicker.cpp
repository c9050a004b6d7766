/*
 * Each share request from FrameShare opens a popup menu, and the outcome goes back to that same
 * object. A chosen action first calls chosen(true) for a receipt, then does its work and ends the
 * receipt with shared() or failed(). A menu closed without a choice answers chosen(false) instead.
 * The three std::function members are filled with working defaults in the constructor and can be
 * replaced afterwards.
 */
#include "app/window/ui/SharePicker.h"

#include "app/library/FrameMimeData.h"
#include "app/library/LibrarySession.h"
#include "app/window/FileManagerReveal.h"
#include "app/window/FrameShare.h"
#include "app/window/ui/WindowWording.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

namespace window::ui {

SharePicker::SharePicker(library::LibrarySession &library, window::FrameShare &share, QWidget *window,
                         std::function<QWidget *()> anchor, QObject *parent)
    : QObject(parent), m_library(library), m_share(share), m_window(window), m_anchor(std::move(anchor))
{
    reveal = [](const QList<QUrl> &urls, std::function<void(bool)> done) {
        // The request has no parent and lives until it reports back. It is the sender of the
        // signal being handled, so it goes through deleteLater() and not a direct delete.
        auto *request = new window::FileManagerReveal();
        QObject::connect(request, &window::FileManagerReveal::finished, request, [request, done](bool) {
            // The parent folder opened instead also shows the files.
            done(true);
            request->deleteLater();
        });
        request->reveal(urls);
    };
    startDetached = [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
    emailProgram = [] { return QStandardPaths::findExecutable(QStringLiteral("xdg-email")); };
    m_share.inWindow = [this] { return m_window && m_window->isVisible(); };
    connect(&share, &window::FrameShare::present, this, &SharePicker::present);
}

void SharePicker::present(const QList<QUrl> &urls)
{
    auto *menu = new QMenu(m_window);
    menu->setObjectName(QStringLiteral("sharePicker"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto decided = std::make_shared<bool>(false);
    window::FrameShare *share = &m_share;
    // The flag is set before FrameShare is told, so the check made after the menu hides finds the
    // choice already taken. It is shared because the lambdas holding it can outlive this call.
    const auto choose = [share, decided]() {
        *decided = true;
        return *share->chosen(true);
    };

    menu->addAction(tr("Copy"), this, [this, urls, choose] {
        const QUuid receipt = choose();
        QList<model::FrameItem> frames;
        // The frames are looked up when Copy is chosen, not when the menu opens, and come out in
        // library order. With none of the URLs left in the library the share fails.
        for (const model::FrameItem &frame : m_library.frames())
            if (urls.contains(frame.url.toQUrl()))
                frames.append(frame);
        if (frames.isEmpty()) {
            m_share.failed(receipt);
            return;
        }
        // The clipboard takes ownership of the mime data.
        QGuiApplication::clipboard()->setMimeData(new library::FrameMimeData(frames, library::FrameMimeData::Purpose::copy));
        m_share.shared(receipt, urls);
    });
    // Looked up anew for each menu, so the entry follows what is installed at that moment.
    const QString email = emailProgram();
    if (!email.isEmpty()) {
        menu->addAction(tr("Send by E-mail"), this, [this, urls, choose, email] {
            const QUuid receipt = choose();
            // An argument list, never a command line.
            QStringList arguments;
            // Two arguments per file: files a and b give --attach a --attach b.
            for (const QUrl &url : urls)
                arguments << QStringLiteral("--attach") << url.toLocalFile();
            // Success here means that the program started, not that a message was sent.
            if (startDetached(email, arguments))
                m_share.shared(receipt, urls);
            else
                m_share.failed(receipt);
        });
    }
    menu->addAction(windowSentence(WindowSentence::revealInFileManager), this, [this, urls, choose] {
        const QUuid receipt = choose();
        // The answer may come after the picker is gone, so the callback holds a guarded pointer
        // and not this.
        QPointer<SharePicker> self(this);
        reveal(urls, [self, receipt, urls](bool shown) {
            if (!self)
                return;
            if (shown)
                self->m_share.shared(receipt, urls);
            else
                self->m_share.failed(receipt);
        });
    });
    // Closed without a choice: the share was cancelled. The choice's own
    // signal comes after the menu hides, so the check waits a turn.
    connect(menu, &QMenu::aboutToHide, this, [share, decided] {
        QMetaObject::invokeMethod(
            share,
            [share, decided] {
                if (!*decided && share->presenting())
                    share->chosen(false);
            },
            Qt::QueuedConnection);
    });

    m_menu = menu;
    QWidget *button = m_anchor ? m_anchor() : nullptr;
    // A button 30 pixels high gets the menu at its own point (0, 30), just under its left edge.
    if (button && button->isVisible() && !button->rect().isEmpty())
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    else
        menu->popup(m_window->mapToGlobal(m_window->rect().center()));
}

} // namespace window::ui
