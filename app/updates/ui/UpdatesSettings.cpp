/*
 * Fills the updates page of the settings window from one computed state. Each control writes to
 * the controller and then calls refresh(), which the controller's changed signal also triggers;
 * refresh() computes the state anew and copies it into the four fixed rows. The sections below
 * those rows are thrown away and rebuilt by rebuildDetails(), but only when the details differ
 * from the ones last shown. The rows therefore show what the controller holds and not what was
 * clicked.
 */
#include "app/updates/ui/UpdatesSettings.h"

#include "app/analytics/UsageEnvelope.h"
#include "app/ui-kit/ui/CompatibleAppearance.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/updates/UpdateController.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace updates::ui {

using settings::ui::SettingsActionRow;
using settings::ui::SettingsSection;
using settings::ui::SettingsToggle;

namespace {

// Sizes are given on a scale where 13 stands for the application font, so they follow the user's
// setting: with an application font of 10 points, 13 gives 10 points and 26 would give 20.
QFont updatesPageFont(const QWidget *widget, double points, QFont::Weight weight = QFont::Normal)
{
    QFont font = widget->font();
    font.setPointSizeF(QApplication::font().pointSizeF() * points / 13);
    font.setWeight(weight);
    return font;
}

// Text in the palette's placeholder colour. It is forced to plain text because release notes and
// status messages pass through here, and markup in them must appear as written. Selectable labels
// can also be selected with the keyboard.
QLabel *updatesSecondary(const QString &text, QWidget *parent, bool selectable = false)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QLabel *updatesHeadline(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(updatesPageFont(parent, 13, QFont::DemiBold));
    return label;
}

// A titled list of notes, one bulleted line each.
QWidget *updatesNotesGroup(const UpdatesNotesGroup &group)
{
    // Created without a parent; releaseSection() hands the finished box to its section with
    // addRow().
    auto *box = new QWidget;
    auto *stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 8, 0, 8);
    stack->setSpacing(6);
    stack->addWidget(updatesHeadline(group.title, box));
    for (const QString &note : group.lines) {
        auto *line = new QWidget(box);
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        QLabel *bullet = updatesSecondary(QStringLiteral("\u2022"), line);
        bullet->setWordWrap(false);
        // The bullet is decoration, so a screen reader gets the note's text without a separate
        // stop for the dot.
        kit::setAccessibilityHidden(bullet, true);
        row->addWidget(bullet, 0, Qt::AlignTop);
        row->addWidget(updatesSecondary(note, line, true), 1, Qt::AlignTop);
        stack->addWidget(line);
    }
    return box;
}

} // namespace

UpdatesSettings::UpdatesSettings(UpdateController &updates, QWidget *parent)
    : UpdatesSettings(updates, Options{}, parent)
{
}

// The version and locale are settled in the initializer list because the state computed first in
// the body depends on them, and the rows in turn take their first values from that state. The
// value_or() argument is evaluated in any case, so os-release is read even when the options give a
// version.
UpdatesSettings::UpdatesSettings(UpdateController &updates, Options options, QWidget *parent)
    : SettingsPage(parent)
    , m_updates(updates)
    , m_systemVersion(options.runningSystemVersion.value_or(runningSystemVersion()))
    , m_locale(options.locale)
{
    m_state = UpdatesPageState::of(m_updates, m_systemVersion, m_locale);
    m_controls = addSection({}, m_state.installedSummary);
    m_controls->setObjectName(QStringLiteral("updates.controls"));
    m_controls->footer()->setObjectName(QStringLiteral("updates.installed"));

    m_beta = new SettingsToggle(QStringLiteral("Beta updates"), m_state.beta.on,
                                QStringLiteral("Pre-release builds, listed here and offered as updates."));
    m_beta->setObjectName(QStringLiteral("updates.beta"));
    // The refresh after the call matters when the controller refuses the value: the switch then
    // goes back to what the controller reports, even if no changed signal was sent.
    connect(m_beta, &SettingsToggle::toggled, this, [this](bool on) {
        m_updates.setBetaUpdates(on);
        refresh();
    });
    m_controls->addRow(m_beta);

    m_check = new SettingsActionRow(QStringLiteral("Check for updates\u2026"), m_state.checkTitle);
    m_check->setObjectName(QStringLiteral("updates.check"));
    connect(m_check, &SettingsActionRow::triggered, this, [this] {
        m_updates.check();
        refresh();
    });
    m_controls->addRow(m_check);

    m_automatic = new SettingsToggle(QStringLiteral("Automatically check for updates"), m_state.automaticChecks.on,
                                     QStringLiteral("Check for new versions in the background."));
    m_automatic->setObjectName(QStringLiteral("updates.automatic"));
    connect(m_automatic, &SettingsToggle::toggled, this, [this](bool on) {
        // Downloads cannot stay on without checks. Switching checks off passes (false, false);
        // switching them on passes true with the download setting as it currently is.
        m_updates.applyAutomaticPreferences(on, on && m_updates.automaticDownloads());
        // Choosing here also answers the permission question, so a question still pending does not
        // ask for what the user has just decided.
        m_updates.resolvePermission();
        refresh();
    });
    m_controls->addRow(m_automatic);

    m_downloads = new SettingsToggle(QStringLiteral("Automatically download and install updates"),
                                     m_state.automaticDownloads.on,
                                     QStringLiteral("Download in the background and install when you quit Quillmote."));
    m_downloads->setObjectName(QStringLiteral("updates.download"));
    connect(m_downloads, &SettingsToggle::toggled, this, [this](bool on) {
        m_updates.setAutomaticDownloads(on);
        refresh();
    });
    m_controls->addRow(m_downloads);

    // Connected once all four rows exist, because refresh() uses every one of them without a null
    // check.
    connect(&m_updates, &UpdateController::changed, this, &UpdatesSettings::refresh);
    refresh();
}

QLabel *UpdatesSettings::installedSummary() const
{
    return m_controls->footer();
}

// Looks in /etc first and falls back to /usr/lib only when the first file does not exist. A file
// that exists but cannot be opened gives "0.0.0", as does having neither. At most 64 KiB are read,
// which bounds the work on an unexpectedly large file.
QString UpdatesSettings::runningSystemVersion()
{
    QFile osRelease(QStringLiteral("/etc/os-release"));
    if (!osRelease.exists())
        osRelease.setFileName(QStringLiteral("/usr/lib/os-release"));
    if (!osRelease.open(QIODevice::ReadOnly))
        return QStringLiteral("0.0.0");
    return QString::fromStdString(analytics::UsageContext::osVersionFromOsRelease(osRelease.read(64 * 1024)));
}

void UpdatesSettings::showEvent(QShowEvent *event)
{
    SettingsPage::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They do not count as opening the page and fetch nothing.
    if (event->spontaneous())
        return;
    // The download belongs to the controller and goes on if the page is left.
    QTimer::singleShot(0, &m_updates, [updates = &m_updates] { updates->refreshHistory(); });
}

// Brings the whole page in line with the controller. It may be called at any time after
// construction and as often as needed: the fixed rows are updated in place, and the costly part is
// skipped when nothing in it changed.
void UpdatesSettings::refresh()
{
    m_state = UpdatesPageState::of(m_updates, m_systemVersion, m_locale);
    // A switch the controller refused (or changed otherwise) shows its value again.
    const auto apply = [](SettingsToggle *row, const UpdatesPageState::Toggle &toggle) {
        // Without the blocker setOn() could emit toggled, which would write the value back to the
        // controller as if the user had clicked and call refresh() again.
        const QSignalBlocker blocker(row);
        row->setOn(toggle.on);
        row->setEnabled(toggle.enabled);
    };
    apply(m_beta, m_state.beta);
    apply(m_automatic, m_state.automaticChecks);
    apply(m_downloads, m_state.automaticDownloads);
    m_check->button()->setText(m_state.checkTitle);
    m_check->setEnabled(m_state.checkEnabled);
    m_controls->footer()->setText(m_state.installedSummary);
    // m_shownDetails starts empty and so differs from any details, which makes the first refresh
    // build the sections. Later an equal value leaves them alone, and with them any text the user
    // has selected.
    if (m_shownDetails != m_state.details)
        rebuildDetails();
}

void UpdatesSettings::rebuildDetails()
{
    // Deleted at once and not later, so old sections never stand beside the new ones that reuse
    // their object names.
    for (SettingsSection *section : m_details)
        delete section;
    m_details.clear();
    const UpdatesPageState::Details &details = m_state.details;

    if (details.status) {
        SettingsSection *status = addSection();
        status->setObjectName(QStringLiteral("updates.status"));
        QLabel *message = updatesSecondary(*details.status, status, true);
        message->setObjectName(QStringLiteral("updates.status.message"));
        status->addRow(message);
        m_details.push_back(status);
    }

    // A history problem does not replace the releases: this section goes above whatever entries
    // the details still carry.
    if (details.historyMessage) {
        SettingsSection *trouble = addSection();
        trouble->setObjectName(QStringLiteral("updates.history"));
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setAlignment(Qt::AlignTop);
        QLabel *message = updatesSecondary(*details.historyMessage, row);
        message->setObjectName(QStringLiteral("updates.history.message"));
        layout->addWidget(message, 1, Qt::AlignTop);
        auto *retry = new QPushButton(QStringLiteral("Retry"), row);
        retry->setObjectName(QStringLiteral("updates.history.retry"));
        // The state decides whether retrying makes sense now. A change of this flag alone makes
        // the details differ, so the button is rebuilt and not updated.
        retry->setEnabled(details.retryEnabled);
        connect(retry, &QPushButton::clicked, this, [this] { m_updates.refreshHistory(); });
        layout->addWidget(retry, 0, Qt::AlignTop);
        trouble->addRow(row);
        m_details.push_back(trouble);
    }

    for (const UpdatesReleaseEntry &entry : details.releases)
        m_details.push_back(releaseSection(entry));

    if (details.placeholder) {
        SettingsSection *empty = addSection(QStringLiteral("Release history"));
        empty->setObjectName(QStringLiteral("updates.placeholder"));
        QLabel *text = updatesSecondary(*details.placeholder, empty);
        text->setObjectName(QStringLiteral("updates.placeholder.text"));
        text->setContentsMargins(0, 8, 0, 8);
        empty->addRow(text);
        m_details.push_back(empty);
    }
    // Recorded at the end as the yardstick for the next refresh; skipping it would rebuild the
    // sections on every change the controller reports.
    m_shownDetails = details;
}

// Builds the section for one release: icon, date, optional status line and optional review button
// in a header row, then one row for each group of notes. Object names derive from the build, so
// build 240 gives "updates.release.240" with ".date" and ".status" below it, which keeps the
// releases apart.
SettingsSection *UpdatesSettings::releaseSection(const UpdatesReleaseEntry &entry)
{
    SettingsSection *section = addSection(entry.title);
    const QString name = QStringLiteral("updates.release.%1").arg(entry.build);
    section->setObjectName(name);

    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);
    auto *icon = new QLabel(header);
    icon->setFixedSize(40, 40);
    // The pixel ratio keeps the icon sharp: at a ratio of 2 the 40 x 40 label asks for up to 80 x
    // 80 pixels.
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(40, 40), devicePixelRatioF()));
    kit::setAccessibilityHidden(icon, true);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto *text = new QVBoxLayout;
    text->setSpacing(3);
    QLabel *date = updatesHeadline(entry.date, header);
    date->setObjectName(name + QStringLiteral(".date"));
    text->addWidget(date);
    if (entry.statusLine) {
        QLabel *status = updatesSecondary(*entry.statusLine, header);
        status->setObjectName(name + QStringLiteral(".status"));
        text->addWidget(status);
    }
    row->addLayout(text, 1);
    if (entry.reviewButton) {
        auto *review = new QPushButton(QStringLiteral("Review Update\u2026"), header);
        review->setObjectName(QStringLiteral("updates.review"));
        kit::compatibleGlassButton(review, true);
        connect(review, &QPushButton::clicked, this, [this] {
            // The engine is looked up at the click and not when the button is built, since the
            // controller may have none; the click then does nothing.
            if (UpdateEngine *engine = m_updates.engine())
                engine->bringToFront();
        });
        row->addWidget(review, 0, Qt::AlignVCenter);
    }
    section->addRow(header);
    for (const UpdatesNotesGroup &group : entry.notes)
        section->addRow(updatesNotesGroup(group));
    return section;
}

} // namespace updates::ui
