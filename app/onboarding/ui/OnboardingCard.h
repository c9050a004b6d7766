#pragma once

#include <QFont>

#include <QColor>
#include <QWidget>

class QScrollArea;

class QLabel;

namespace onboarding::ui {

// Shared layout values of the onboarding screens.
namespace OnboardingLayout {
// The background behind onboarding illustrations: sRGB 242/255 grey, opaque.
QColor illustrationBackground();
// The card's side and the height of a screen's header artwork (4/9 of the side).
inline constexpr int cardSide = 560;
inline constexpr double headerHeight = cardSide * 4.0 / 9.0;
} // namespace OnboardingLayout

// The fixed 560 × 560 card every onboarding screen is laid out in: a header
// (artwork) clipped to the card's width and the header height, a body padded
// 64 left and right, 24 above and 32 below, and the actions at the bottom,
// 8 below the body. The card takes ownership of the three widgets.
class OnboardingCard : public QWidget
{
    Q_OBJECT

public:
    OnboardingCard(double headerHeight, bool scrollsContent, QWidget *header, QWidget *content, QWidget *actions,
                   QWidget *parent = nullptr);

    // The body scrolls vertically (keeping its height) instead of filling the space.
    bool scrollsContent() const { return m_scrollsContent; }
    void setScrollsContent(bool scrolls);

    QWidget *header() const { return m_header; }
    QWidget *content() const { return m_content; }
    QWidget *actions() const { return m_actions; }
    // The body's scroll area while the body scrolls; none otherwise.
    QScrollArea *scrollArea() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_scrollsContent;
    QWidget *m_header;
    QWidget *m_content;
    QWidget *m_actions;
};

// A caption over the lower part of a header's artwork: the content 432 wide,
// 24 above and below, over a backdrop that fades in from its top edge and
// reaches 24 above the caption. Drawn in its own colour scheme.
class OnboardingHeaderCaption : public QWidget
{
    Q_OBJECT

public:
    enum class ColorScheme { light, dark };

    OnboardingHeaderCaption(ColorScheme colorScheme, bool materialBackdrop, QWidget *content,
                            QWidget *parent = nullptr);

    ColorScheme colorScheme() const { return m_colorScheme; }
    bool materialBackdrop() const { return m_materialBackdrop; }
    // The desktop's reduce-transparency setting: the backdrop turns opaque.
    bool reduceTransparency() const { return m_reduceTransparency; }
    void setReduceTransparency(bool reduce);
    // The backdrop's fill colour now (before the fade mask).
    QColor backdropColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void reduceTransparencyFromDesktop();

    ColorScheme m_colorScheme;
    bool m_materialBackdrop;
    bool m_reduceTransparency = false;
};

// A header: a background widget (artwork or video) filling it, and a caption
// laid over its bottom. Takes ownership of both.
QWidget *captionedHeader(QWidget *background, OnboardingHeaderCaption *caption, QWidget *parent = nullptr);

} // namespace onboarding::ui

class QAbstractButton;

namespace onboarding::ui {

// Return and Enter anywhere in `screen` click `button` while it is enabled,
// as a dialog's default button.
void setDefaultButton(QWidget *screen, QAbstractButton *button);

// A text style's font for the screens: the desktop font stands for 13 pt.
QFont onboardingFont(double points, QFont::Weight weight = QFont::Normal);
// A wrapping plain-text label of the screens, in the secondary style when asked.
QLabel *onboardingLabel(const QString &text, const QFont &font, bool secondary, QWidget *parent);

} // namespace onboarding::ui
