/*
 * Shows one browser's connection line and carries out the steps its buttons offer. Each refresh
 * takes fresh input from the state action, adds the row's own part and stores the computed layout,
 * which the buttons consult when clicked. The primary and recovery buttons go through one
 * dispatcher that calls the supplied actions; the set built over the coordinator holds guarded
 * pointers, so it may outlive that coordinator. Work that suspends copies what it needs first and
 * checks a shared flag before it touches the row again.
 */
#include "app/capture/ui/BrowserConnectionRow.h"

#include "app/capture/ui/BrowserConnectionGroup.h"

#include "app/capture/CaptureCoordinator.h"
#include "app/capture/ChromeConnectionSetup.h"
#include "app/capture/SafariConnection.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/KitPainting.h"
#include "app/ui-kit/ui/PlainText.h"
#include "platform/Log.h"
#include "platform/Workspace.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <numbers>

namespace capture {
namespace {

using Kind = BrowserConnectionPresentation::Action::Kind;

// Chrome's 30 pt mark.
class ChromeMark : public QWidget
{
public:
    // The name and status beside the mark already say which browser this is, so the drawing is
    // kept from assistive technology.
    explicit ChromeMark(QWidget *parent) : QWidget(parent) { kit::setAccessibilityHidden(this, true); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // One pixel of margin keeps the smoothed edge inside the widget: at 30 by 30 the circle is
        // 28 wide and its radius 14.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QPointF c = r.center();
        const double radius = r.width() / 2;
        const QColor colours[] = {QColor(219, 68, 55), QColor(244, 180, 0), QColor(15, 157, 88)};
        for (int i = 0; i < 3; ++i) {
            QPainterPath slice;
            slice.moveTo(c);
            // Angles are degrees counter-clockwise from three o'clock. The slices start at 90, 210
            // and 330 and span 120 each, so together they close the circle without a gap.
            slice.arcTo(r, 90 + 120 * i, 120);
            slice.closeSubpath();
            p.fillPath(slice, colours[i]);
        }
        // The discs must follow the slices, whose points meet at the centre. With a radius of 14
        // the white one reaches 6.72 and the blue one 5.04, which leaves a white ring about 1.7
        // wide.
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(c, radius * 0.48, radius * 0.48);
        p.setBrush(QColor(66, 133, 244));
        p.drawEllipse(c, radius * 0.36, radius * 0.36);
    }
};

// A small turning arc while the connection is checked.
class CheckingIndicator : public QWidget
{
public:
    // The timer is created stopped; showing and hiding the widget are what start and stop it.
    explicit CheckingIndicator(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this))
    {
        setFixedSize(16, 16);
        // Twelve steps of 30 degrees at 60 ms each make one turn in about 0.72 seconds.
        m_timer->setInterval(60);
        connect(m_timer, &QTimer::timeout, this, [this] {
            // The remainder keeps the angle between 0 and 330: the step after 330 gives 0.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // Tied to visibility, so a row that is not checking causes no wake-ups or repaints. The row
    // only has to call setVisible.
    void showEvent(QShowEvent *) override { m_timer->start(); }
    void hideEvent(QHideEvent *) override { m_timer->stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kit::kitColors(this).secondaryLabel, 2, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree, and a positive angle runs counter-clockwise.
        // Negating the start turns the arc clockwise: an angle of 30 starts at -480. The 270
        // degree span leaves a quarter open, which makes the turning visible.
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer *m_timer;
    int m_angle = 0;
};

// A QLabel guesses the format of its text by default. Fixing it to plain text shows angle brackets
// in a status or detail as written instead of rendering them as markup.
QLabel *plainLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The coordinator is copied into the task: it finishes when the row has gone.
QCoro::Task<void> repairThenRefresh(QPointer<CaptureCoordinator> capture)
{
    if (!capture || !capture->chromeSetup())
        co_return;
    // The setup can take long enough for the coordinator to be destroyed meanwhile, so the guarded
    // pointer is tested again before access is refreshed.
    co_await capture->chromeSetup()->run(true);
    if (capture)
        co_await capture->refreshAccess();
}

// Turns the coordinator's exception into a value: the error's text when the request failed,
// nothing when there is no error to show. A coordinator that has already gone also gives nothing.
QCoro::Task<std::optional<QString>> openSettingsThroughBridge(QPointer<CaptureCoordinator> capture,
                                                              std::optional<std::string> profileID)
{
    if (!capture)
        co_return std::nullopt;
    try {
        co_await capture->openChromeSettings(std::move(profileID));
    } catch (const std::exception &error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}

} // namespace

// The address has to be https, because the openURL action below drops every other scheme.
QUrl chromeDownloadPage()
{
    return QUrl(QStringLiteral("https://www.google.com/chrome/"));
}

BrowserConnectionActions coordinatorConnectionActions(CaptureCoordinator &coordinator)
{
    // Each lambda that needs the coordinator keeps a copy of this pointer. It turns null when the
    // coordinator is destroyed, so the actions need no disconnecting; they do nothing or return a
    // default instead.
    QPointer<CaptureCoordinator> capture(&coordinator);
    BrowserConnectionActions actions;
    actions.state = [capture] {
        settings::BrowserConnectionRowInput input;
        if (!capture)
            return input;
        // Only the coordinator's part is filled here. Browser, presentation and the opening flag
        // stay at their defaults until the row sets them in refresh.
        input.chromeProfiles = capture->chromeProfiles();
        input.captureBusy = capture->busy();
        input.chromeSetupRunning = capture->chromeSetup() && capture->chromeSetup()->isRunning();
        input.developmentFolder = capture->developmentBridgeDirectory().has_value();
        input.bundledExtension = capture->bundledExtensionInstall().has_value();
        return input;
    };
    actions.openURL = [](const QUrl &url) {
        // Any scheme but https is dropped without a message, so a caller that wants to report a
        // refused link must check it first, as the download case in perform does.
        if (url.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(url);
    };
    actions.openSafariSettings = [capture] {
        if (capture)
            capture->safari().openSettings();
    };
    actions.openApplication = [](const std::string &identifier) { platform::Workspace::start(identifier); };
    actions.requestAccess = [capture] {
        if (capture)
            capture->requestAccess();
    };
    actions.repair = [capture] { return repairThenRefresh(capture); };
    actions.showDevelopmentExtension = [capture] {
        if (capture)
            capture->showDevelopmentExtension();
    };
    actions.openChromeSettings = [capture](std::optional<std::string> profileID) {
        return openSettingsThroughBridge(capture, std::move(profileID));
    };
    // Raising another application's window is the window manager's to grant;
    // starting Chrome again would open a second window, so nothing is done.
    actions.activateChrome = [] {};
    return actions;
}

// The actions are stored before any child is made, and the closing refresh already calls the state
// action, so that function must be usable when the row is constructed.
BrowserConnectionRow::BrowserConnectionRow(settings::ConnectionBrowser browser, BrowserConnectionActions actions,
                                           QWidget *parent)
    : QWidget(parent)
    , m_browser(browser)
    , m_actions(std::move(actions))
    , m_name(plainLabel(this))
    , m_status(plainLabel(this))
    , m_checking(new CheckingIndicator(this))
    , m_primary(new QPushButton(this))
    , m_menu(new QMenu(this))
    , m_detail(plainLabel(this))
    , m_recovery(new QPushButton(this))
    , m_folder(new QPushButton(QStringLiteral("Show Extension Folder"), this))
{
    const bool chrome = browser == settings::ConnectionBrowser::chrome;
    setObjectName(chrome ? QStringLiteral("connection.chrome") : QStringLiteral("connection.safari"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    // The cast gives both branches a common type; two unrelated widget classes would not compile
    // in one conditional expression.
    QWidget *mark = chrome ? static_cast<QWidget *>(new ChromeMark(this)) : new OnboardingSafariIcon(this);
    mark->setFixedSize(30, 30);
    top->addWidget(mark, 0, Qt::AlignVCenter);
    auto *text = new QWidget(this);
    auto *textLayout = new QVBoxLayout(text);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(4);
    QFont nameFont = m_name->font();
    nameFont.setWeight(QFont::Medium);
    m_name->setFont(nameFont);
    m_name->setText(settings::browserName(browser));
    m_name->setParent(text);
    m_status->setParent(text);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    QFont callout = m_status->font();
    // Scales with the inherited font: a 13 point font gives a 12 point status line.
    callout.setPointSizeF(callout.pointSizeF() * 12 / 13);
    m_status->setFont(callout);
    // Name and status are read as one element.
    kit::setAccessibilityHidden(m_name, true);
    kit::setAccessibilityHidden(m_status, true);
    // Kept because refresh writes the joined name and status to this container, the one element
    // that is read out in place of the two hidden labels.
    m_text = text;
    textLayout->addWidget(m_name);
    textLayout->addWidget(m_status);
    top->addWidget(text, 1);
    top->addSpacing(8);
    top->addWidget(m_checking, 0, Qt::AlignVCenter);
    top->addWidget(m_primary, 0, Qt::AlignVCenter);
    layout->addLayout(top);

    m_detail->setWordWrap(true);
    m_detail->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = m_detail->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_detail->setFont(caption);
    // A folder's path or a sentence to pass on: selectable by mouse and keys,
    // and reached with Tab while shown.
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Has to come after the interaction flags: making text selectable by keyboard sets a label's
    // focus policy to click only, and Tab would then skip it.
    m_detail->setFocusPolicy(Qt::StrongFocus);
    m_detail->setObjectName(chrome ? QStringLiteral("connection.chrome.detail")
                                   : QStringLiteral("connection.safari.detail"));
    layout->addWidget(m_detail);
    m_recovery->setObjectName(QStringLiteral("connection.chrome.recovery"));
    layout->addWidget(m_recovery, 0, Qt::AlignLeft);
    m_folder->setObjectName(QStringLiteral("connection.chrome.folder"));
    layout->addWidget(m_folder, 0, Qt::AlignLeft);

    // The handler reads the layout at the time of the click, so a refresh changes what the button
    // does without reconnecting it. While the button carries the profile menu the handler does
    // nothing; the menu's own items act.
    connect(m_primary, &QPushButton::clicked, this, [this] {
        if (m_layout.primary == settings::BrowserConnectionRowLayout::Primary::button && m_layout.primaryAction)
            perform(*m_layout.primaryAction);
    });
    connect(m_recovery, &QPushButton::clicked, this, [this] {
        if (m_layout.recovery)
            perform(*m_layout.recovery);
    });
    connect(m_folder, &QPushButton::clicked, this, [this] { m_actions.showDevelopmentExtension(); });
    refresh();
}

BrowserConnectionRow::~BrowserConnectionRow()
{
    *m_alive = false;
}

void BrowserConnectionRow::setPresentation(const BrowserConnectionPresentation &presentation)
{
    m_presentation = presentation;
    refresh();
}

// Recomputes everything and writes it to the widgets, so it may be called at any time and
// repeatedly. Nothing is carried over from the previous layout except the profile menu, which is
// compared before it is rebuilt.
void BrowserConnectionRow::refresh()
{
    settings::BrowserConnectionRowInput input = m_actions.state();
    // These three belong to the row and overwrite whatever the state action left in them.
    input.browser = m_browser;
    input.presentation = m_presentation;
    input.openingSettings = m_openingSettings;
    m_layout = settings::layoutConnectionRow(input);
    const settings::BrowserConnectionRowLayout &row = m_layout;

    m_status->setText(row.status);
    m_text->setAccessibleName(row.name + QStringLiteral(", ") + row.status);
    m_checking->setVisible(row.checking);
    m_checking->setAccessibleName(row.checkingLabel);

    using Primary = settings::BrowserConnectionRowLayout::Primary;
    m_primary->setVisible(row.primary != Primary::none);
    m_primary->setObjectName(row.primaryIdentifier);
    m_primary->setText(kit::menuText(row.primaryTitle));
    m_primary->setAccessibleName(row.primaryAccessibilityLabel);
    m_primary->setEnabled(row.primaryEnabled);
    if (row.primary == Primary::profileMenu) {
        m_primary->setAccessibleDescription(QStringLiteral("Choose a connected profile to open its extension settings"));
        // Rebuilt only when the profiles change, and never while it is open.
        if (row.profileItems != m_menuItems && !m_menu->isVisible()) {
            // Clearing deletes the menu's own actions, which must not happen under an open menu.
            m_menu->clear();
            m_menu->addSection(QStringLiteral("Open settings for"));
            for (const settings::ChromeProfileItem &item : row.profileItems) {
                // Profile names come from the browser: shown as written, never as mnemonics.
                QAction *action = m_menu->addAction(settings::menuItemText(item.label));
                // The id is copied because the layout holding the item is replaced at the next
                // refresh. The call is queued because opening settings refreshes at once, and that
                // could clear the menu and delete this very action while it is still emitting.
                connect(action, &QAction::triggered, this, [this, id = item.id] { openChromeSettings(id); },
                        Qt::QueuedConnection);
            }
            // Recorded only after a rebuild. A change skipped because the menu was open therefore
            // still counts as a difference at the next refresh.
            m_menuItems = row.profileItems;
        }
        m_primary->setMenu(m_menu);
    } else {
        // Without its menu the button emits ordinary clicks again. The row still owns the menu,
        // and its items are reused if the profile list comes back unchanged.
        m_primary->setAccessibleDescription(QString());
        m_primary->setMenu(nullptr);
    }

    m_detail->setVisible(row.detail.has_value());
    // An absent detail empties the text as well as hiding the label, so no earlier path or
    // sentence stays behind in it.
    m_detail->setText(row.detail.value_or(QString()));
    m_detail->setAccessibleName(row.detail.value_or(QString()));
    m_detail->setAccessibleDescription(row.detailDescription);
    m_recovery->setVisible(row.recovery.has_value());
    m_recovery->setText(kit::menuText(row.recoveryTitle));
    m_recovery->setEnabled(row.recoveryEnabled);
    m_folder->setVisible(row.developmentFolderButton);
}

// The action usually lives inside m_layout, which a refresh replaces. Read what is needed from it
// before calling anything that can refresh the row, as these cases do.
void BrowserConnectionRow::perform(const BrowserConnectionPresentation::Action &action)
{
    switch (action.kind) {
    case Kind::download:
        // An address that does not pass the check opens nothing and leaves only a log line, which
        // does not contain the address.
        if (const std::optional<QUrl> url = settings::openableDownloadURL(action.url))
            m_actions.openURL(*url);
        else
            qCWarning(platform::log::category("bridge")) << "A download link that is not https was not opened";
        return;
    case Kind::safariSettings:
        m_actions.openSafariSettings();
        return;
    case Kind::chromeSettings: {
        // The profiles are read again here, since they may have changed after the layout was
        // computed.
        const settings::BrowserConnectionRowInput state = m_actions.state();
        openChromeSettings(settings::chromeSettingsProfileID(state.chromeProfiles));
        return;
    }
    case Kind::openSafari:
        m_actions.openApplication("com.apple.Safari");
        return;
    case Kind::getChrome:
        m_actions.openURL(chromeDownloadPage());
        return;
    case Kind::openChrome:
        m_actions.openApplication("com.google.Chrome");
        return;
    case Kind::getExtension:
        m_actions.requestAccess();
        return;
    case Kind::repair:
        runRepair();
        return;
    }
}

// Unlike most of the actions, repair has no do-nothing default, so an empty function is tested for
// before the call.
QCoro::Task<void> BrowserConnectionRow::runRepair()
{
    // Not tied to the row: it finishes when the row has gone.
    if (m_actions.repair)
        co_await m_actions.repair();
}

// The returned task is dropped on purpose: a QCoro task runs at once up to its first suspension
// and goes on without its handle.
void BrowserConnectionRow::openChromeSettings(std::optional<std::string> profileID)
{
    requestChromeSettings(std::move(profileID));
}

QCoro::Task<void> BrowserConnectionRow::requestChromeSettings(std::optional<std::string> profileID)
{
    // The flag allows one request at a time; a second click or menu choice during the wait is
    // ignored. As with repair, the function may be empty.
    if (m_openingSettings || !m_actions.openChromeSettings)
        co_return;
    m_openingSettings = true;
    refresh();
    // Both copies live in the coroutine, because the row and its members may be destroyed during
    // the wait below.
    const std::shared_ptr<bool> alive = m_alive;
    const std::function<void()> activateChrome = m_actions.activateChrome;
    const std::optional<QString> error = co_await m_actions.openChromeSettings(std::move(profileID));
    // Done before the check for the row: Chrome should come forward even if the user closed the
    // page meanwhile, and only the local copy is used.
    if (!error)
        activateChrome();
    // From here on members are touched, which is allowed only while the row exists.
    if (!*alive)
        co_return;
    if (error)
        m_settingsError = *error;
    // Reset before the refresh so that the layout is computed without it. The alert comes last,
    // over a row that is already up to date.
    m_openingSettings = false;
    refresh();
    if (m_settingsError)
        showSettingsError();
}

void BrowserConnectionRow::showSettingsError()
{
    if (!m_settingsError)
        return;
    // Deleting a dialog does not emit finished, so the old alert's handler cannot clear the
    // sentence about to be shown. With no alert the pointer is null and this does nothing.
    delete m_alert;
    const QString title = QStringLiteral("Could not open Chrome settings");
    m_alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    m_alert->setInformativeText(*m_settingsError);
    m_alert->setObjectName(QStringLiteral("connection.chrome.settingsError"));
    m_alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    // The bridge's sentence, shown as written.
    kit::showPlainText(*m_alert);
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    // The error lasts as long as its alert: dismissing the box clears it, and settingsError then
    // returns nothing.
    connect(m_alert, &QMessageBox::finished, this, [this] { m_settingsError.reset(); });
    Q_EMIT settingsErrorShown(*m_settingsError);
    // Returns at once instead of running a nested event loop, so the row can be refreshed or
    // destroyed while the alert is up.
    m_alert->open();
}

} // namespace capture
