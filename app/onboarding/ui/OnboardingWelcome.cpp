/*
 * Builds the welcome screen: captioned artwork, three feature rows and the start button, put
 * together in an OnboardingCard. The shorter constructor passes the shared artwork renderer on to
 * the longer one, which does all the work. After construction the screen has two live connections:
 * the button's click runs the callback, and, when preferences are given, a change of reduced
 * motion reaches the button.
 */
#include "app/onboarding/ui/OnboardingWelcome.h"

#include "app/onboarding/ui/OnboardingArtworkView.h"
#include "app/onboarding/ui/OnboardingCard.h"
#include "app/onboarding/ui/OnboardingSymbols.h"
#include "app/preferences/Preferences.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/QmdButton.h"
#include "platform/DesktopWording.h"

#include <QApplication>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace onboarding::ui {

namespace {

constexpr double welcomeBodyPoints = 13;
constexpr double welcomeCalloutPoints = 12;
// Despite the names, the 22-point size scales the feature symbols, while the screen's heading uses
// the 17-point one.
constexpr double welcomeTitlePoints = 22;
constexpr double welcomeTitle2Points = 17;

// A symbol centred in a 48 × 48 frame, sized as text of `font` would be.
class OnboardingSymbolView : public QWidget
{
public:
    // The font is used for its size alone, no text is drawn. QFontInfo gives the pixel size of the
    // font really matched, also when the font was set in points; the glyph is 1.3 times that.
    OnboardingSymbolView(QString symbol, QColor colour, const QFont &font, QWidget *parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_colour(colour), m_glyphSide(QFontInfo(font).pixelSize() * 1.3)
    {
        setFixedSize(48, 48);
        kit::setAccessibilityHidden(this, true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Capped at the frame, so a large font cannot push the symbol past it. A pixel size of 30
        // gives a side of 39 starting at 4.5; a size of 40 would give 52 and is held to 48,
        // starting at 0.
        const qreal side = std::min<qreal>(m_glyphSide, 48);
        paintOnboardingSymbol(painter, m_symbol, QRectF(QPointF(24 - side / 2, 24 - side / 2), QSizeF(side, side)),
                              m_colour);
    }

private:
    QString m_symbol;
    QColor m_colour;
    qreal m_glyphSide;
};

// One thing the application does: its symbol, a title and a description,
// read out as one element.
class OnboardingFeatureRow : public QWidget
{
public:
    OnboardingFeatureRow(const QString &title, const QString &description, const QString &symbol,
                         preferences::NamedColor colour, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("onboarding.feature"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *mark = new OnboardingSymbolView(symbol, kit::namedColour(colour),
                                              onboardingFont(welcomeTitlePoints, QFont::Medium), this);
        row->addWidget(mark, 0, Qt::AlignVCenter);

        auto *texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(4);
        auto *titleLabel = onboardingLabel(title, onboardingFont(welcomeBodyPoints, QFont::DemiBold), false, this);
        auto *descriptionLabel = onboardingLabel(description, onboardingFont(welcomeCalloutPoints), true, this);
        texts->addWidget(titleLabel);
        texts->addWidget(descriptionLabel);
        // The stretch gives the texts all the width the symbol leaves, so the description has room
        // before it wraps.
        row->addLayout(texts, 1);
        // Has to follow addLayout, because setAlignment finds only items already in the row. It
        // centres the two lines on the symbol when they are the shorter side.
        row->setAlignment(texts, Qt::AlignVCenter);

        // The row itself carries both texts and the labels are hidden from accessibility,
        // otherwise a screen reader would meet the same words twice.
        setAccessibleName(title + QStringLiteral(", ") + description);
        kit::setAccessibilityHidden(titleLabel, true);
        kit::setAccessibilityHidden(descriptionLabel, true);
    }
};

} // namespace

// `preferences` may be null, and `onStart` may be empty.
OnboardingWelcome::OnboardingWelcome(preferences::Preferences *preferences, std::function<void()> onStart,
                                     QWidget *parent)
    : OnboardingWelcome(preferences, std::move(onStart), OnboardingArtworkRenderer::shared(), parent)
{
}

OnboardingWelcome::OnboardingWelcome(preferences::Preferences *preferences, std::function<void()> onStart,
                                     OnboardingArtworkRenderer &renderer, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("onboarding.welcome"));

    // Header: the artwork, and over its bottom the title in a dark caption.
    m_artwork = new OnboardingProgressiveArtwork(OnboardingResource::welcome, renderer);
    // The picture adds nothing to read out; the caption's heading and subtitle speak for the
    // header.
    kit::setAccessibilityHidden(m_artwork, true);
    auto *captionTexts = new QWidget;
    auto *captionStack = new QVBoxLayout(captionTexts);
    captionStack->setContentsMargins(0, 0, 0, 0);
    captionStack->setSpacing(4);
    auto *title = onboardingLabel(QStringLiteral("Welcome to Quillmote"), onboardingFont(welcomeTitle2Points, QFont::Bold),
                               false, captionTexts);
    title->setObjectName(QStringLiteral("onboarding.welcome.title"));
    kit::setAccessibilityHeading(title);
    auto *subtitle = onboardingLabel(QStringLiteral("Save the video moments that inspire you."),
                                  onboardingFont(welcomeBodyPoints), true, captionTexts);
    captionStack->addWidget(title);
    captionStack->addWidget(subtitle);
    // The caption gets its texts as one finished widget, so the title and subtitle are stacked
    // before this point.
    m_caption = new OnboardingHeaderCaption(OnboardingHeaderCaption::ColorScheme::dark, false, captionTexts);
    QWidget *header = captionedHeader(m_artwork, m_caption);

    auto *content = new QWidget;
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    using preferences::NamedColor;
    rows->addWidget(new OnboardingFeatureRow(QStringLiteral("Capture the moment"),
                                             QStringLiteral("Save full-resolution frames from videos in your browser."),
                                             QStringLiteral("camera.viewfinder"), NamedColor::blue, content));
    rows->addWidget(new OnboardingFeatureRow(
        QStringLiteral("Keep everything organized"),
        platform::desktopSentence(platform::DesktopSentence::organizeCapturesInFolders), QStringLiteral("folder"),
        NamedColor::orange, content));
    rows->addWidget(new OnboardingFeatureRow(QStringLiteral("Remember the source"),
                                             QStringLiteral("Keep source links and timestamps alongside your frames."),
                                             QStringLiteral("link"), NamedColor::green, content));
    // Takes the spare height, so the rows stay together at the top instead of spreading over the
    // card.
    rows->addStretch(1);

    // Without preferences the button starts with motion on, and nothing changes that later.
    m_start = new kit::QmdButton(kit::QmdButtonVariant::primary, std::nullopt,
                                 preferences ? preferences->reducedMotion() : false, QStringLiteral("Get Started"));
    m_start->setObjectName(QStringLiteral("onboarding.start"));
    // The callback moves into the lambda and the parameter is left without it, so code further
    // down must not use `onStart`. The check inside covers an empty callback, which would throw
    // when called.
    connect(m_start, &QAbstractButton::clicked, this, [onStart = std::move(onStart)] {
        if (onStart)
            onStart();
    });
    // The button is the connection's context, so the connection ends with it. The signal reports
    // changes only, which is why the first value is read when the button is made; the lambda asks
    // the preferences again for each later one.
    if (preferences)
        connect(preferences, &preferences::Preferences::reducedMotionChanged, m_start,
                [button = m_start, preferences] { button->setReducedMotion(preferences->reducedMotion()); });

    // The header, content and button are complete by now, since the card takes them as finished
    // pieces.
    m_card = new OnboardingCard(OnboardingLayout::headerHeight, true, header, content, m_start, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);
    setDefaultButton(this, m_start);
    // Focus given to the screen lands on the button, so Return works at once.
    setFocusProxy(m_start);
}

} // namespace onboarding::ui
