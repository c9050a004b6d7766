/*
 * Builds the rows for browser connections and capture routing from two services in the context,
 * either of which may be null. The preference is the one source of truth: a pick is written there,
 * and showRouting() reads it back into the picker and the footer, as it also does when the
 * preference changes elsewhere. Without preferences the picker shows automatic.
 */
#include "app/settings/ui/ExtensionsSettings.h"

#include "app/capture/CaptureCoordinator.h"
#include "app/capture/ui/BrowserConnectionGroup.h"
#include "app/preferences/Preferences.h"
#include "app/settings/ExtensionsSettingsText.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QShowEvent>

namespace settings::ui {

ExtensionsSettings::ExtensionsSettings(const SettingsContext &context, QWidget *parent)
    : SettingsPage(parent)
    , m_preferences(context.preferences)
    , m_capture(context.capture)
{
    SettingsSection *browsers = addSection(QStringLiteral("Browsers"));
    if (m_capture) {
        m_browsers = new capture::BrowserConnectionGroup(*m_capture, false);
        m_browsers->setObjectName(QStringLiteral("extensions.browsers"));
        // addRow() comes first because it gives the group the parent whose margins are cleared
        // next.
        browsers->addRow(m_browsers);
        // The group brings its own inset: it fills the card.
        if (QLayout *inset = m_browsers->parentWidget()->layout())
            inset->setContentsMargins(0, 0, 0, 0);
    }

    const preferences::CaptureRoutingMode mode =
        m_preferences ? m_preferences->captureRouting() : preferences::CaptureRoutingMode::automatic;
    SettingsSection *routing = addSection(QStringLiteral("Capture browser"), captureRoutingFooter(mode));
    m_footer = routing->footer();
    auto *picker = new SettingsPicker(QStringLiteral("Capture from"));
    m_routing = picker->control();
    // Each entry carries the string form of its mode as data. showRouting() finds the entry by
    // that string and a pick is parsed back from it, so the order of the entries is free.
    for (const preferences::CaptureRoutingMode option : preferences::allCaptureRoutingModes)
        m_routing->addItem(captureRoutingTitle(option), preferences::toString(option));
    QWidget *row = withSettingsIcon(picker, QStringLiteral("arrow.triangle.branch"), preferences::NamedColor::blue);
    row->setObjectName(QStringLiteral("extensions.routing"));
    routing->addRow(row);
    showRouting();

    // activated comes from a user's pick only, so setCurrentIndex() in showRouting() does not
    // write the preference again.
    connect(m_routing, &QComboBox::activated, this, [this](int index) {
        const auto mode = preferences::captureRoutingModeFromString(m_routing->itemData(index).toString());
        if (m_preferences && mode)
            m_preferences->setCaptureRouting(*mode);
        showRouting();
    });
    if (m_preferences)
        connect(m_preferences, &preferences::Preferences::captureRoutingChanged, this, &ExtensionsSettings::showRouting);
}

void ExtensionsSettings::showRouting()
{
    const preferences::CaptureRoutingMode mode =
        m_preferences ? m_preferences->captureRouting() : preferences::CaptureRoutingMode::automatic;
    m_routing->setCurrentIndex(m_routing->findData(preferences::toString(mode)));
    m_footer->setText(captureRoutingFooter(mode));
}

void ExtensionsSettings::showEvent(QShowEvent *event)
{
    SettingsPage::showEvent(event);
    // Every showing checks the connections again; a running check is joined.
    if (!event->spontaneous() && m_capture) {
        // Spontaneous events, such as the window system restoring a minimised window, start no
        // check.
        auto checking = m_capture->refreshAccess();
        Q_UNUSED(checking);
    }
}

} // namespace settings::ui
