/*
 * Builds the General page once from the context and then keeps its switches in step with what they
 * show. A preference switch works both ways: a flip writes the preference, and a change signal
 * from the preferences moves the switch without writing again. The login row instead mirrors the
 * status reported by the login item service, so a flip asks the service for the change and the row
 * is then redrawn from its answer. That service is refreshed while the page is built and again
 * when the application becomes active.
 */
#include "app/settings/ui/GeneralSettings.h"

#include "app/analytics/UsageAnalytics.h"
#include "app/preferences/Preferences.h"
#include "app/settings/ui/SettingsWebLink.h"
#include "app/ui-kit/ui/PlainText.h"
#include "platform/Bundle.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace settings::ui {
namespace {

// The context's bundle wins over the running application's. The result is null when there is
// neither, and the constructor then asks for the privacy URL with an empty configuration.
const platform::Bundle *generalBundle(const SettingsContext &context)
{
    if (context.bundle)
        return context.bundle;
    const auto &main = platform::Bundle::main();
    return main ? &*main : nullptr;
}

// Shows a preference in a switch that was built from it, without writing it back.
void generalShow(SettingsToggle *toggle, bool on)
{
    if (!toggle || toggle->isOn() == on)
        return;
    // Without the blocker, setOn could emit toggled and run the handler that writes the value,
    // sending a change that came from the model straight back to it.
    const QSignalBlocker blocker(toggle);
    toggle->setOn(on);
}

} // namespace

GeneralSettings::GeneralSettings(SettingsContext &context, QWidget *parent)
    : SettingsPage(parent)
    , m_preferences(context.preferences)
    , m_analytics(context.analytics)
    , m_login(std::make_unique<preferences::LoginItemService>(context.loginItemBackend ? context.loginItemBackend()
                                                                                      : nullptr))
{
    // The configuration and the status are read while the page is built, so
    // that a search reveal finds the privacy policy row at once.
    const platform::Bundle *bundle = generalBundle(context);
    m_privacyURL = generalPrivacyURL(bundle ? readBridgeConfiguration(*bundle) : std::nullopt);
    // Nothing is connected to the service yet, so this first status reaches the page through the
    // direct showLoginRow call below, not through a signal.
    m_login->refresh();

    // Startup: the switch and, under it in the same card row, the approval button.
    SettingsSection *startup = addSection(QStringLiteral("Startup"),
                                          QStringLiteral("Keep Quillmote running to use the capture shortcut."));
    // This holder stays for the life of the page while the switch row inside it is replaced, so a
    // new status does not disturb the section's own rows.
    m_startup = new QWidget;
    auto *stack = new QVBoxLayout(m_startup);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    m_approval = new QPushButton(QStringLiteral("Open Login Items Settings"));
    m_approval->setObjectName(QStringLiteral("general.login.approval"));
    m_approval->setEnabled(static_cast<bool>(context.openLoginItemsSettings));
    connect(m_approval, &QPushButton::clicked, this, [open = context.openLoginItemsSettings] {
        if (open)
            open();
    });
    stack->addWidget(m_approval, 0, Qt::AlignLeft);
    startup->addRow(m_startup);
    // Needs the holder's layout and the approval button, both made above: it inserts the switch
    // row into the one and shows or hides the other.
    showLoginRow();
    connect(m_login.get(), &preferences::LoginItemService::statusChanged, this, &GeneralSettings::showLoginRow);
    connect(m_login.get(), &preferences::LoginItemService::detailChanged, this, &GeneralSettings::showLoginRow);
    // The login item can be changed in the desktop's settings while another application is in
    // front, so the status is read again on return.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_login->refresh();
    });

    // Without preferences the three switches below start off, and flipping them stores nothing.
    const bool hasPreferences = m_preferences != nullptr;
    SettingsSection *privacy = addSection(QStringLiteral("Privacy"));
    SettingsToggle *usage = addToggle(
        privacy, QStringLiteral("general.usage"), QStringLiteral("Share usage statistics"),
        QStringLiteral("Counts basic actions and device info to improve Quillmote. No content or file names are "
                       "included in usage statistics."),
        QStringLiteral("chart.bar.fill"), preferences::NamedColor::blue,
        hasPreferences && m_preferences->shareUsageStatistics());
    // The preference and the running analytics are set separately, so either may be absent without
    // stopping the other.
    connect(usage, &SettingsToggle::toggled, this, [this](bool on) {
        if (m_preferences)
            m_preferences->setShareUsageStatistics(on);
        if (m_analytics)
            m_analytics->setEnabled(on);
    });
    // With no URL the row is left out altogether, so nothing named general.privacy exists on the
    // page.
    if (m_privacyURL) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("general.privacy"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 5, 0, 5);
        auto *link = new SettingsLinkButton(QStringLiteral("Privacy Policy"), *m_privacyURL);
        link->setObjectName(QStringLiteral("general.privacy.link"));
        layout->addWidget(link, 0, Qt::AlignLeft);
        layout->addStretch(1);
        privacy->addRow(row);
    }

    SettingsSection *opening = addSection(QStringLiteral("Opening frames"));
    SettingsToggle *oneClick =
        addToggle(opening, QStringLiteral("general.open"), QStringLiteral("Open frames with a single click"),
                  QStringLiteral("Turn off to select with one click and open with a double-click."),
                  QStringLiteral("cursorarrow"), preferences::NamedColor::blue,
                  hasPreferences && m_preferences->oneClickOpen());
    connect(oneClick, &SettingsToggle::toggled, this, [this](bool on) {
        if (m_preferences)
            m_preferences->setOneClickOpen(on);
    });
    SettingsToggle *hideSidebar =
        addToggle(opening, QStringLiteral("general.sidebar"), QStringLiteral("Hide sidebar when opening a frame"), {},
                  QStringLiteral("sidebar.left"), preferences::NamedColor::indigo,
                  hasPreferences && m_preferences->hideSidebar());
    connect(hideSidebar, &SettingsToggle::toggled, this, [this](bool on) {
        if (m_preferences)
            m_preferences->setHideSidebar(on);
    });

    if (m_preferences) {
        // Plain two-way bindings: a change made elsewhere shows here.
        connect(m_preferences, &preferences::Preferences::shareUsageStatisticsChanged, usage,
                [this, usage] { generalShow(usage, m_preferences->shareUsageStatistics()); });
        connect(m_preferences, &preferences::Preferences::oneClickOpenChanged, oneClick,
                [this, oneClick] { generalShow(oneClick, m_preferences->oneClickOpen()); });
        connect(m_preferences, &preferences::Preferences::hideSidebarChanged, hideSidebar,
                [this, hideSidebar] { generalShow(hideSidebar, m_preferences->hideSidebar()); });
    }
}

GeneralSettings::~GeneralSettings() = default;

// The object name goes on the whole row, icon included, while the returned pointer is the switch
// inside it, which callers need for connecting and updating.
SettingsToggle *GeneralSettings::addToggle(SettingsSection *section, const QString &target, const QString &title,
                                           const QString &subtitle, const QString &symbol,
                                           preferences::NamedColor colour, bool on)
{
    auto *toggle = new SettingsToggle(title, on, subtitle);
    QWidget *row = withSettingsIcon(toggle, symbol, colour);
    row->setObjectName(target);
    section->addRow(row);
    return toggle;
}

// The switch's subtitle is fixed when it is made, so a new status or message
// brings a new switch row; a status that only confirms the shown one moves the
// switch back to it.
void GeneralSettings::showLoginRow()
{
    // Status signals sent while changeLogin is inside setEnabled are ignored here; changeLogin
    // calls this once itself when the service has returned.
    if (m_changingLogin)
        return;
    const GeneralLoginRow row = generalLoginRow(*m_login);
    m_approval->setVisible(row.showsApprovalButton);
    // Example: the switch is flipped on but the service still reports the row already shown, with
    // on false. The rows are equal, so the switch is only moved back to off, silently, and no
    // second change request follows.
    if (m_loginToggle && m_shownLogin == row) {
        generalShow(m_loginToggle, row.on);
        return;
    }
    bool hadFocus = false;
    if (m_loginRow) {
        // Read before the row is hidden, because hiding a widget takes the keyboard focus away
        // from it.
        hadFocus = m_loginToggle && m_loginToggle->control()->hasFocus();
        m_loginRow->hide();
        // The old row lives on until the event loop deletes it, so its name is cleared to keep a
        // lookup of general.login from finding it instead of the new one.
        m_loginRow->setObjectName(QString());
        // Deletion has to wait: this can run from the old switch's own toggled signal, through
        // changeLogin, and deleting the sender there would destroy it while it is still emitting.
        m_loginRow->deleteLater();
    }
    auto *toggle = new SettingsToggle(QStringLiteral("Launch Quillmote at login"), row.on, row.subtitle.value_or(QString()));
    m_loginRow = withSettingsIcon(toggle, QStringLiteral("power"), preferences::NamedColor::blue);
    m_loginRow->setObjectName(QStringLiteral("general.login"));
    // Position 0 keeps the switch above the approval button. The cast holds because the
    // constructor gives the holder a QVBoxLayout.
    static_cast<QVBoxLayout *>(m_startup->layout())->insertWidget(0, m_loginRow);
    m_loginToggle = toggle;
    m_shownLogin = row;
    connect(toggle, &SettingsToggle::toggled, this, &GeneralSettings::changeLogin);
    // A keyboard user who flipped the old switch stays on its replacement.
    if (hadFocus)
        toggle->control()->setFocus();
}

// Runs when the user flips the login switch. A refused or pending change shows as whatever status
// the service then reports.
void GeneralSettings::changeLogin(bool on)
{
    // Held only around setEnabled, so that signals sent during the call cannot replace the switch
    // halfway through; it must be cleared before showLoginRow, which otherwise returns at once.
    m_changingLogin = true;
    m_login->setEnabled(on);
    m_changingLogin = false;
    // The switch shows the status read back, not the position chosen.
    showLoginRow();
}

} // namespace settings::ui
