#include "app/shell/ui/LibraryWindow.h"

#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace shell {

LibraryWindow::LibraryWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("library"));
    setWindowTitle(QStringLiteral("Quillmote"));
    resize(defaultSize);

    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->addStretch();

    auto *title = new QLabel(tr("No frames here yet"), content);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title->setFont(titleFont);

    auto *description = new QLabel(QStringLiteral("Capture a frame from a video to start your library."), content);
    description->setTextFormat(Qt::PlainText);
    description->setAlignment(Qt::AlignCenter);
    description->setForegroundRole(QPalette::PlaceholderText);

    layout->addWidget(title);
    layout->addWidget(description);
    layout->addStretch();
    setCentralWidget(content);
}

void LibraryWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        Q_EMIT contentShown();
}

} // namespace shell
