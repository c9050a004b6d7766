/*
 * Builds the browser connection screen once and afterwards only adjusts it. The constructor stacks
 * a captioned video over the connection rows, a readiness line and a folder button, puts them in a
 * card with the continue button, and routes the change signals of the coordinator, the Safari
 * connection and the Chrome setup into refresh(). That method keeps no state of its own: it reads
 * everything again, so signals may come in any order or repeat.
 */
#include "app/onboarding/ui/OnboardingBrowserView.h"

#include "app/capture/BrowserConnectionPresentation.h"
#include "app/capture/CaptureCoordinator.h"
#include "app/capture/ChromeConnectionSetup.h"
#include "app/capture/SafariConnection.h"
#include "app/capture/ui/BrowserConnectionGroup.h"
#include "app/onboarding/ui/OnboardingCard.h"
#include "app/onboarding/ui/OnboardingInstallVideo.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/QmdButton.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace onboarding::ui {
namespace {

bool needsAttention(const capture::BrowserConnectionPresentation &presentation)
{
    return presentation.state == capture::BrowserConnectionPresentation::State::needsAttention;
}

} // namespace

// The coordinator is held by reference and must outlive this view. Widgets created here without a
// parent are adopted when they are handed to the caption, the captioned header or the card.
OnboardingBrowserView::OnboardingBrowserView(capture::CaptureCoordinator &capture, bool reduceMotion,
                                             std::function<void()> onContinue, QWidget *parent)
    : QWidget(parent)
    , m_capture(capture)
    , m_onContinue(std::move(onContinue))
{
    setObjectName(QStringLiteral("onboarding.browser"));

    m_video = new OnboardingInstallVideo(reduceMotion);
    m_video->setAttribute(Qt::WA_TransparentForMouseEvents);
    kit::setAccessibilityHidden(m_video, true);
    auto *captionText = new QWidget;
    auto *captionLayout = new QVBoxLayout(captionText);
    captionLayout->setContentsMargins(0, 0, 0, 0);
    captionLayout->setSpacing(4);
    QLabel *title = onboardingLabel(QStringLiteral("Connect your browser"), onboardingFont(17, QFont::Bold),
                                       false, captionText);
    kit::setAccessibilityHeading(title);
    captionLayout->addWidget(title);
    captionLayout->addWidget(onboardingLabel(QStringLiteral("Connect Chrome or Chromium to continue."),
                                                onboardingFont(13), true, captionText));
    // The light scheme holds whatever the window's palette, giving dark text on a translucent
    // white wash that turns opaque at its full end under high contrast.
    auto *caption = new OnboardingHeaderCaption(OnboardingHeaderCaption::ColorScheme::light, true, captionText);
    QWidget *header = captionedHeader(m_video, caption);

    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(12);
    m_connections = new capture::BrowserConnectionGroup(capture, true, content);
    contentLayout->addWidget(m_connections);
    m_readiness = onboardingLabel(QString(), onboardingFont(12), true, content);
    m_readiness->setObjectName(QStringLiteral("onboarding.readiness"));
    contentLayout->addWidget(m_readiness);
    m_chooseFolder = new QPushButton(QStringLiteral("Choose Capture Folder…"), content);
    m_chooseFolder->setObjectName(QStringLiteral("onboarding.chooseFolder"));
    // A focused auto-default button would click itself on Return, a key this screen keeps for the
    // continue button.
    m_chooseFolder->setAutoDefault(false);
    contentLayout->addWidget(m_chooseFolder, 0, Qt::AlignLeft);
    contentLayout->addStretch(1);
    connect(m_chooseFolder, &QPushButton::clicked, this, [this] { m_capture.chooseDestination(); });

    m_continue = new kit::QmdButton(kit::QmdButtonVariant::primary, std::nullopt, reduceMotion,
                                    QStringLiteral("Continue"));
    m_continue->setObjectName(QStringLiteral("onboarding.continue"));
    // Calling an empty std::function would throw, so a view made without a callback ignores the
    // click.
    connect(m_continue, &QAbstractButton::clicked, this, [this] {
        if (m_onContinue)
            m_onContinue();
    });

    m_card = new OnboardingCard(OnboardingLayout::headerHeight, false, header, content, m_continue, this);
    // Return and Enter go through the button's enabled state, so they cannot get past a screen
    // that refresh() still holds back.
    setDefaultButton(this, m_continue);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    using C = capture::CaptureCoordinator;
    // The braced list needs one common pointer type, so a signal with a different signature has to
    // be connected separately.
    for (auto signal : {&C::accessChanged, &C::safariConnectedChanged, &C::chromeConnectedChanged, &C::busyChanged,
                        &C::captureHandlerReadyChanged, &C::chromeProfilesChanged, &C::accessDetailChanged,
                        &C::extensionFolderProblemChanged, &C::checkingConnectionChanged,
                        &C::connectionCheckFailureChanged, &C::connectionSetupIssueChanged})
        connect(&capture, signal, this, &OnboardingBrowserView::refresh);
    capture::SafariConnection &safari = capture.safari();
    connect(&safari, &capture::SafariConnection::enablementChanged, this, &OnboardingBrowserView::refresh);
    connect(&safari, &capture::SafariConnection::errorChanged, this, &OnboardingBrowserView::refresh);
    connect(&safari, &capture::SafariConnection::availabilityChanged, this, &OnboardingBrowserView::refresh);
    if (capture::ChromeConnectionSetup *setup = capture.chromeSetup())
        connect(setup, &capture::ChromeConnectionSetup::stateChanged, this, &OnboardingBrowserView::refresh);
    // The signals only tell of later changes; this call sets the first texts, visibility and
    // enabled state.
    refresh();
}

void OnboardingBrowserView::setReduceMotion(bool reduceMotion)
{
    m_video->setReduceMotion(reduceMotion);
    m_continue->setReducedMotion(reduceMotion);
}

void OnboardingBrowserView::refresh()
{
    // One browser needing attention is enough to make the body scroll. The card ignores an
    // unchanged value, so repeated refreshes do not rebuild its scroll area.
    m_card->setScrollsContent(needsAttention(capture::chromePresentation(m_capture))
                              || needsAttention(capture::safariPresentation(m_capture)));
    // No message means capture is ready. With a message but no browser connected, the label and
    // folder button stay hidden while the continue button is disabled; once Chrome or Safari is
    // connected, the message appears.
    const std::optional<QString> readiness = m_capture.captureReadinessMessage();
    const bool connected = m_capture.chromeConnected() || m_capture.safariConnected();
    m_readiness->setVisible(connected && readiness);
    m_readiness->setText(readiness.value_or(QString()));
    // Offered only when a folder is really what is missing: a connected browser, a message, no
    // destination, and a library that is not still restoring its connections. The library's own
    // signals are not connected here, so its changes need an outside call to refresh().
    m_chooseFolder->setVisible(connected && readiness && !m_capture.hasCaptureDestination()
                               && !m_capture.library().restoringConnections());
    m_continue->setEnabled(!readiness);
}

} // namespace onboarding::ui
