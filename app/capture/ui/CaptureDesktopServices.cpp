/*
 * Builds the set of functions through which callers reach the desktop: applications, links,
 * folders, the clipboard, a sound and dialogs. The entries do not depend on one another or on any
 * order of calls. The choosers and the alert return at once and answer through a callback, so they
 * need a running event loop; revealing a file is different and blocks for a bounded time. Web
 * addresses are passed on only when they are https.
 */
#include "app/capture/ui/CaptureDesktopServices.h"

#include "app/ui-kit/SessionBus.h"
#include "app/ui-kit/ui/PlainText.h"
#include "platform/Paths.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>

#include <canberra.h>
#include <dlfcn.h>

#include <memory>
#include <utility>

namespace capture {

namespace {

// Converting through fromLocalFile keeps special characters part of the path; in a folder named
// "a#b" the "#" would otherwise begin a URL fragment.
bool openFolderPath(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// The freedesktop sound theme's "complete" event; silence when nothing answers.
// libcanberra (and the codecs it brings) is loaded with the first sound, not
// with the application.
void playComplete()
{
    using Create = int (*)(ca_context **);
    using Play = int (*)(ca_context *, uint32_t, ...);
    // Runs once, at the first sound. A failure is remembered too, so a missing library is not
    // searched for again, and the context is kept until the process ends.
    static const auto sounds = []() -> std::pair<ca_context *, Play> {
        void *library = ::dlopen("libcanberra.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!library)
            return {nullptr, nullptr};
        const auto create = reinterpret_cast<Create>(::dlsym(library, "ca_context_create"));
        const auto play = reinterpret_cast<Play>(::dlsym(library, "ca_context_play"));
        ca_context *created = nullptr;
        // The order matters: a context is created only when both functions were found, so none is
        // made that could not be played.
        if (!create || !play || create(&created) != CA_SUCCESS)
            return {nullptr, nullptr};
        return {created, play};
    }();
    // The properties are pairs of key and value, and the null pointer ends the list; without it
    // the call would read past its arguments.
    if (sounds.first)
        sounds.second(sounds.first, 0, CA_PROP_EVENT_ID, "complete", CA_PROP_EVENT_DESCRIPTION, "Frame saved",
                      nullptr);
}

} // namespace

CaptureDesktop systemCaptureDesktop()
{
    CaptureDesktop desktop;
    desktop.installed = [](const std::string &id) { return platform::Workspace::isInstalled(id); };
    desktop.running = [](const std::string &id) { return platform::Workspace::isRunning(id); };
    desktop.frontmostApplication = [] { return platform::Workspace::frontmostApplication(); };
    desktop.openWith = [](const QUrl &url, const std::string &id) {
        // Another scheme returns false and starts nothing, so the caller sees it like a failed
        // start.
        if (url.scheme() != QLatin1String("https"))
            return false;
        // Full encoding leaves no spaces or non-ASCII characters in the argument handed to the
        // application.
        return platform::Workspace::start(id, {url.toString(QUrl::FullyEncoded)});
    };
    desktop.openURL = [](const QUrl &url) {
        return url.scheme() == QLatin1String("https") && QDesktopServices::openUrl(url);
    };
    desktop.openFolder = openFolderPath;
    desktop.reveal = [](const QString &path) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes a list of URIs and a startup id, which is left empty.
        call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
        // Blocks the calling thread until the file manager answers, for at most two seconds.
        const QDBusMessage reply = kit::sessionBus().call(call, QDBus::Block, 2000);
        // A missing service, an error or a timeout all arrive as something other than a reply
        // message. The folder is then opened without the file being selected.
        if (reply.type() != QDBusMessage::ReplyMessage)
            openFolderPath(QFileInfo(path).absolutePath());
    };
    desktop.copyFile = [](const QString &path) {
        auto *data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(path)});
        // The clipboard takes ownership of the data, so it is not deleted here. It holds the
        // file's URL, not its contents, so the file has to stay in place until it is pasted.
        QGuiApplication::clipboard()->setMimeData(data);
    };
    desktop.playCaptureSound = playComplete;
    desktop.activate = [] {
        if (QWidget *window = QApplication::activeWindow())
            window->activateWindow();
    };
    desktop.chooseFolder = [](const QString &title, const QString &message, const QString &prompt,
                              std::function<void(std::optional<QString>)> completion) {
        auto *dialog = new QFileDialog(nullptr, title);
        // The dialog has no parent and no owner here; it frees itself once closed.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setDirectory(platform::Paths::folderPickerDirectory());
        dialog->setLabelText(QFileDialog::Accept, prompt);
        dialog->setToolTip(message);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion](int result) {
            // The selection is read inside the handler, while the dialog still exists.
            const QStringList chosen = dialog->selectedFiles();
            // Cancelling and accepting without a selection both give nothing, so the caller has
            // one case to handle.
            completion(result == QDialog::Accepted && !chosen.isEmpty() ? std::optional(chosen.first())
                                                                        : std::nullopt);
        });
        dialog->open();
    };
    desktop.chooseSaveFile = [](const QString &suggestedName, std::function<void(std::optional<QString>)> completion) {
        auto *dialog = new QFileDialog(nullptr, QString(), QDir::home().filePath(suggestedName),
                                       QStringLiteral("JSON (*.json)"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an extension receives one: "frames" is returned as "frames.json".
        dialog->setDefaultSuffix(QStringLiteral("json"));
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion](int result) {
            const QStringList chosen = dialog->selectedFiles();
            completion(result == QDialog::Accepted && !chosen.isEmpty() ? std::optional(chosen.first())
                                                                        : std::nullopt);
        });
        dialog->open();
    };
    // Shown without a nested event loop: the capture that failed ends at
    // once, and the next one is answered while the alert is still up.
    desktop.alert = [](const QString &message, const QString &informative, const QStringList &buttons,
                       std::function<void(int)> chosen) -> std::function<void()> {
        auto *box = new QMessageBox;
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName(QStringLiteral("capture.alert"));
        box->setIcon(QMessageBox::Warning);
        box->setText(message);
        box->setInformativeText(informative);
        kit::showPlainText(*box);
        box->setWindowModality(Qt::ApplicationModal);
        QList<QAbstractButton *> added;
        // Buttons are added in the caller's order, so a position in this list is the answer. The
        // first accepts and the others reject; with exactly two, Escape counts as the second.
        for (int i = 0; i < buttons.size(); ++i)
            added.append(box->addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
        // Shared by the handler and the returned function, so it remains valid after the box has
        // deleted itself.
        const auto answered = std::make_shared<bool>(false);
        QObject::connect(box, &QDialog::finished, box, [box, added, chosen, answered] {
            // Whichever comes first, an answer or a withdrawal, sets the flag, so the callback
            // runs at most once.
            if (std::exchange(*answered, true))
                return;
            // If the box ends with no button recorded, the lookup finds nothing and the answer is
            // -1.
            chosen(int(added.indexOf(box->clickedButton())));
        });
        box->show();
        // The returned function withdraws the alert without an answer. It sets the flag before
        // closing, because closing emits finished and the handler must then stay silent. The
        // guarded pointer covers a box that was already answered and deleted.
        return [guard = QPointer<QMessageBox>(box), answered] {
            *answered = true;
            if (guard)
                guard->close();
        };
    };
    return desktop;
}

} // namespace capture
