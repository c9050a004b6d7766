/*
 * Builds the fixed-size About window: icon, name and version stacked in one column. The
 * constructor fills the layout first and takes the window's size from it last, and the object
 * names let the parts be looked up.
 */
#include "app/shell/ui/SceneWindows.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

namespace shell {
namespace {

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // QLabel guesses the format by default, so text that looks like markup would otherwise be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

QString AboutWindow::versionLine(const QString &shortVersion, const QString &build)
{
    // Both values go in with one arg call, so a "%2" inside the first is not replaced by the
    // second; "1.4" and "27" give "Version 1.4 (27)".
    return QStringLiteral("Version %1 (%2)").arg(shortVersion, build);
}

AboutWindow::AboutWindow(const QString &shortVersion, const QString &build, QWidget *parent)
    : QWidget(parent, Qt::Dialog)
{
    setObjectName(QStringLiteral("about"));
    setWindowTitle(QStringLiteral("About Quillmote"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 28, 40, 28);
    layout->setSpacing(8);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("about.icon"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(128, 128)));
    auto *name = plainLabel(QStringLiteral("Quillmote"), this);
    name->setObjectName(QStringLiteral("about.name"));
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    nameFont.setBold(true);
    name->setFont(nameFont);
    auto *version = plainLabel(versionLine(shortVersion, build), this);
    version->setObjectName(QStringLiteral("about.version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);

    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(version);
    // Needs the filled layout: a hint of 260 by 250 becomes 320 by 250, while a wider hint is
    // kept.
    setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

} // namespace shell
