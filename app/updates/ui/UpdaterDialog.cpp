/*
 * Builds a dialog whose parts start hidden and appear as their setters are called, above a row of
 * buttons added by the caller. Buttons from addAnswer() and the closing of the window meet in
 * answer(), which the m_answered flag lets through once; buttons from addButton() bypass it.
 * retire() sets the same flag, so a replaced window can no longer answer while it waits for
 * deletion.
 */
#include "app/updates/ui/UpdaterDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace updater {

namespace {

QLabel *updaterDialogLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->hide();
    return label;
}

} // namespace

UpdaterDialog::UpdaterDialog(const QString &objectName, QWidget *parent)
    : QDialog(parent)
    , m_title(updaterDialogLabel(this, "updater.title"))
    , m_text(updaterDialogLabel(this, "updater.text"))
    , m_notes(new QPlainTextEdit(this))
    , m_progress(new QProgressBar(this))
    , m_detail(updaterDialogLabel(this, "updater.detail"))
    , m_buttons(new QHBoxLayout)
{
    setObjectName(objectName);
    setWindowTitle(QStringLiteral("Software Update"));
    // Closing must leave the object alive: a window closed without an answer can be shown again,
    // and retire() does the deleting.
    setAttribute(Qt::WA_DeleteOnClose, false);

    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);

    m_notes->setObjectName(QStringLiteral("updater.notes"));
    m_notes->setReadOnly(true);
    m_notes->setMinimumSize(420, 180);
    m_notes->hide();

    m_progress->setObjectName(QStringLiteral("updater.progress"));
    m_progress->setTextVisible(false);
    m_progress->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_text);
    layout->addWidget(m_notes, 1);
    layout->addWidget(m_progress);
    layout->addWidget(m_detail);
    // The stretch comes first, so buttons added later line up at the trailing edge in the order
    // they were added.
    m_buttons->addStretch(1);
    layout->addLayout(m_buttons);
}

void UpdaterDialog::setTitle(const QString &title)
{
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
}

void UpdaterDialog::setText(const QString &text)
{
    m_text->setText(text);
    m_text->setVisible(!text.isEmpty());
}

void UpdaterDialog::setNotes(const QString &notes)
{
    m_notes->setPlainText(notes);
    m_notes->setVisible(true);
}

void UpdaterDialog::setProgress(std::optional<double> fraction)
{
    m_progress->setVisible(true);
    if (!fraction) {
        // A range of 0 to 0 is how QProgressBar shows a busy bar.
        m_progress->setRange(0, 0);
        return;
    }
    // NaN is caught first because std::clamp would pass it on to the rounding. With 1000 steps
    // 0.25 becomes 250, -0.5 becomes 0 and 1.7 becomes 1000.
    const double limited = std::isnan(*fraction) ? 0.0 : std::clamp(*fraction, 0.0, 1.0);
    m_progress->setRange(0, 1000);
    m_progress->setValue(int(std::lround(limited * 1000)));
}

void UpdaterDialog::setDetail(const QString &detail)
{
    m_detail->setText(detail);
    m_detail->setVisible(!detail.isEmpty());
}

QPushButton *UpdaterDialog::addAnswer(const QString &objectName, const QString &text, std::function<void()> action,
                                      bool isDefault)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(objectName);
    button->setAutoDefault(isDefault);
    button->setDefault(isDefault);
    connect(button, &QPushButton::clicked, this, [this, action = std::move(action)] { answer(action); });
    m_buttons->addWidget(button);
    return button;
}

QPushButton *UpdaterDialog::addButton(const QString &objectName, const QString &text, std::function<void()> action)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(objectName);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return could then press
    // this one.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    m_buttons->addWidget(button);
    return button;
}

void UpdaterDialog::answer(const std::function<void()> &action)
{
    if (m_answered)
        return;
    // Set before anything else runs, so a close or click caused by hide() or by a receiver of
    // answered() cannot answer again.
    m_answered = true;
    // The copy keeps the action callable even if a receiver of answered() replaces or destroys
    // what the reference points to; no member is touched after the signal.
    const auto run = action;
    hide();
    Q_EMIT answered();
    if (run)
        run();
}

// Escape and the window's close button both arrive here through QDialog. Without a close answer
// the dialog stays unanswered, so its buttons still work when it is shown again.
void UpdaterDialog::reject()
{
    if (m_closeAnswer && !m_answered)
        answer(m_closeAnswer);
    else
        hide();
}

void UpdaterDialog::retire()
{
    m_answered = true;
    hide();
    deleteLater();
}

} // namespace updater
