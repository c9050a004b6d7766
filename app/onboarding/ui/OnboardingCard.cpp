#include "app/onboarding/ui/OnboardingCard.h"

#include <QLabel>

#include <QApplication>

#include "app/ui-kit/DesktopAppearance.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace onboarding::ui {

QColor OnboardingLayout::illustrationBackground()
{
    static const QColor colour = QColor::fromRgbF(242 / 255.0f, 242 / 255.0f, 242 / 255.0f, 1.0f);
    return colour;
}

namespace {

constexpr int cardCornerRadius = 16;
constexpr int cardBodyMarginSide = 64;
constexpr int cardBodyMarginTop = 24;
constexpr int cardBodyMarginBottom = 32;
constexpr int cardBodyActionsSpacing = 8;
constexpr int cardScrollBodyPadding = 1;

constexpr int captionContentWidth = 432;
constexpr int captionPadding = 24;
// The backdrop reaches this far above the caption's text block.
constexpr int captionBackdropOverhang = 24;

// The header area: its one child fills it, whatever its own size hints, and
// nothing of it is drawn outside.
class OnboardingHeaderFrame : public QWidget
{
public:
    OnboardingHeaderFrame(QWidget *header, QSize size, QWidget *parent) : QWidget(parent), m_header(header)
    {
        setFixedSize(size);
        header->setParent(this);
        header->setGeometry(rect());
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        if (m_header)
            m_header->setGeometry(rect());
    }

private:
    QPointer<QWidget> m_header;
};

// The body inside the scroll area: it takes the viewport's width and always
// its content's ideal height for that width (plus 1 above and below), so the
// scroll area scrolls instead of squeezing the content.
class OnboardingScrollBody : public QWidget
{
public:
    explicit OnboardingScrollBody(QWidget *content, QWidget *parent = nullptr) : QWidget(parent), m_content(content)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        content->setParent(this);
        content->show();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return idealContentHeight(width) + 2 * cardScrollBodyPadding; }
    QSize sizeHint() const override
    {
        const int width = m_content ? m_content->sizeHint().width() : 0;
        return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
    }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    bool event(QEvent *event) override
    {
        // The content's size hint changed: its height here, and the scroll
        // area's range, follow.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            placeContent();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent *) override { placeContent(); }

private:
    int idealContentHeight(int width) const
    {
        if (!m_content)
            return 0;
        int height = m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : -1;
        if (height < 0)
            height = m_content->sizeHint().height();
        height = std::max(height, m_content->minimumSizeHint().height());
        return std::clamp(height, m_content->minimumHeight(), m_content->maximumHeight());
    }

    void placeContent()
    {
        if (m_content && m_content->parentWidget() == this)
            m_content->setGeometry(0, cardScrollBodyPadding, width(), idealContentHeight(width()));
    }

    QPointer<QWidget> m_content;
};

} // namespace

OnboardingCard::OnboardingCard(double headerHeight, bool scrollsContent, QWidget *header, QWidget *content,
                               QWidget *actions, QWidget *parent)
    : QWidget(parent)
    , m_scrollsContent(!scrollsContent) // so that the call below builds the body
    , m_header(header)
    , m_content(content)
    , m_actions(actions)
{
    setFixedSize(OnboardingLayout::cardSide, OnboardingLayout::cardSide);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    const int headerPixels = std::max(0, int(std::lround(headerHeight)));
    stack->addWidget(new OnboardingHeaderFrame(header, {OnboardingLayout::cardSide, headerPixels}, this), 0,
                     Qt::AlignHCenter);

    auto *bodyArea = new QWidget(this);
    bodyArea->setObjectName(QStringLiteral("onboarding.card.body"));
    auto *body = new QVBoxLayout(bodyArea);
    body->setContentsMargins(cardBodyMarginSide, cardBodyMarginTop, cardBodyMarginSide, cardBodyMarginBottom);
    body->setSpacing(cardBodyActionsSpacing);
    content->setParent(bodyArea);
    actions->setParent(bodyArea);
    // The actions keep their ideal height at the bottom.
    QSizePolicy actionsPolicy = actions->sizePolicy();
    actionsPolicy.setVerticalPolicy(QSizePolicy::Fixed);
    actions->setSizePolicy(actionsPolicy);
    body->addWidget(actions);
    stack->addWidget(bodyArea, 1);

    setScrollsContent(scrollsContent);
}

QScrollArea *OnboardingCard::scrollArea() const
{
    return m_scrollsContent ? findChild<QScrollArea *>(QStringLiteral("onboarding.card.scroll")) : nullptr;
}

void OnboardingCard::setScrollsContent(bool scrolls)
{
    if (scrolls == m_scrollsContent)
        return;
    m_scrollsContent = scrolls;
    QWidget *bodyArea = m_actions->parentWidget();
    auto *body = static_cast<QVBoxLayout *>(bodyArea->layout());
    QScrollArea *previous = findChild<QScrollArea *>(QStringLiteral("onboarding.card.scroll"));

    if (scrolls) {
        body->removeWidget(m_content);
        auto *area = new QScrollArea(bodyArea);
        area->setObjectName(QStringLiteral("onboarding.card.scroll"));
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setWidgetResizable(true);
        // Transparent: the card's background shows through.
        area->setAutoFillBackground(false);
        area->viewport()->setAutoFillBackground(false);
        auto *scrollBody = new OnboardingScrollBody(m_content);
        area->setWidget(scrollBody);
        // setWidget() turns the fill on.
        scrollBody->setAutoFillBackground(false);
        body->insertWidget(0, area, 1);
    } else {
        m_content->setParent(bodyArea);
        body->insertWidget(0, m_content, 1);
        m_content->show();
    }
    if (previous) {
        body->removeWidget(previous);
        previous->hide();
        previous->deleteLater();
    }
}

QSize OnboardingCard::sizeHint() const
{
    return {OnboardingLayout::cardSide, OnboardingLayout::cardSide};
}

void OnboardingCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cardCornerRadius, cardCornerRadius);
    painter.fillPath(shape, palette().color(QPalette::Window));
}

OnboardingHeaderCaption::OnboardingHeaderCaption(ColorScheme colorScheme, bool materialBackdrop, QWidget *content,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_colorScheme(colorScheme)
    , m_materialBackdrop(materialBackdrop)
{
    // The caption's own scheme, whatever the window's: child labels take their
    // text colours from here (secondary text uses PlaceholderText).
    const bool dark = colorScheme == ColorScheme::dark;
    QPalette scheme = palette();
    const QColor label = dark ? QColor(Qt::white) : QColor::fromRgbF(0, 0, 0, 0.85f);
    const QColor secondary = dark ? QColor::fromRgbF(1, 1, 1, 0.55f) : QColor::fromRgbF(0, 0, 0, 0.5f);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        scheme.setColor(group, QPalette::WindowText, label);
        scheme.setColor(group, QPalette::Text, label);
        scheme.setColor(group, QPalette::ButtonText, label);
        scheme.setColor(group, QPalette::PlaceholderText, secondary);
        scheme.setColor(group, QPalette::Window, dark ? QColor(30, 30, 30) : QColor(246, 246, 246));
    }
    setPalette(scheme);
    // The backdrop takes part in no hit testing: what lies under the caption gets the pointer.
    setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, captionBackdropOverhang + captionPadding, 0, captionPadding);
    row->setSpacing(0);
    auto *frame = new QWidget(this);
    frame->setFixedWidth(captionContentWidth);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    content->setParent(frame);
    frameLayout->addWidget(content, 0, Qt::AlignTop);
    row->addWidget(frame, 0, Qt::AlignHCenter);

    reduceTransparencyFromDesktop();
    connect(&kit::DesktopAppearance::shared(), &kit::DesktopAppearance::increasedContrastChanged, this,
            &OnboardingHeaderCaption::reduceTransparencyFromDesktop);
}

// Linux desktops have no reduce-transparency setting; high contrast asks for
// the same legibility, so it stands in for it.
void OnboardingHeaderCaption::reduceTransparencyFromDesktop()
{
    setReduceTransparency(kit::DesktopAppearance::shared().increasedContrast());
}

void OnboardingHeaderCaption::setReduceTransparency(bool reduce)
{
    if (reduce == m_reduceTransparency)
        return;
    m_reduceTransparency = reduce;
    update();
}

QColor OnboardingHeaderCaption::backdropColor() const
{
    const bool dark = m_colorScheme == ColorScheme::dark;
    if (m_materialBackdrop && !m_reduceTransparency) {
        // Nothing blurs what lies behind a widget here, so the thin material is
        // a translucent wash of the scheme's background instead, strong
        // enough to keep text legible over busy artwork.
        return dark ? QColor::fromRgbF(0, 0, 0, 0.55f) : QColor::fromRgbF(1, 1, 1, 0.7f);
    }
    const float opacity = m_reduceTransparency ? 1.0f : (dark ? 0.14f : 0.04f);
    return dark ? QColor::fromRgbF(0, 0, 0, opacity) : QColor::fromRgbF(1, 1, 1, opacity);
}

void OnboardingHeaderCaption::paintEvent(QPaintEvent *)
{
    // The fill, faded in from the top edge: clear at 0, 70 % at 0.35, full at 1.
    const QColor fill = backdropColor();
    const auto masked = [&](double opacity) {
        QColor colour = fill;
        colour.setAlphaF(float(fill.alphaF() * opacity));
        return colour;
    };
    QLinearGradient gradient(QPointF(0, 0), QPointF(0, height()));
    gradient.setColorAt(0, masked(0));
    gradient.setColorAt(0.35, masked(0.7));
    gradient.setColorAt(1, masked(1));
    QPainter painter(this);
    painter.fillRect(rect(), gradient);
}

namespace {

// Lays a caption over the bottom of a background that fills the header.
class OnboardingCaptionedHeader : public QWidget
{
public:
    OnboardingCaptionedHeader(QWidget *background, OnboardingHeaderCaption *caption, QWidget *parent)
        : QWidget(parent), m_background(background), m_caption(caption)
    {
        background->setParent(this);
        caption->setParent(this);
        caption->raise();
    }

    QSize sizeHint() const override
    {
        return {OnboardingLayout::cardSide, int(std::lround(OnboardingLayout::headerHeight))};
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            place();
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    void place()
    {
        if (m_background)
            m_background->setGeometry(rect());
        if (m_caption) {
            int height = m_caption->hasHeightForWidth() ? m_caption->heightForWidth(width()) : -1;
            if (height < 0)
                height = m_caption->sizeHint().height();
            m_caption->setGeometry(0, this->height() - height, width(), height);
        }
    }

    QPointer<QWidget> m_background;
    QPointer<OnboardingHeaderCaption> m_caption;
};

// Clicks the default button for Return and Enter (the keypad's too) while the
// focus is anywhere inside the screen and the button can be clicked. The
// shortcuts stand aside while it cannot, so the keys reach the focused child.
// Return and Enter that no control inside the screen takes reach the screen,
// as they reach a dialog: they click the button while it can be clicked.
class OnboardingDefaultButton : public QObject
{
public:
    OnboardingDefaultButton(QWidget *screen, QAbstractButton *button) : QObject(screen), m_screen(screen), m_button(button)
    {
        screen->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_screen || event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto *press = static_cast<QKeyEvent *>(event);
        const bool returnKey = press->key() == Qt::Key_Return || press->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers modifiers = press->modifiers() & ~Qt::KeypadModifier;
        if (!returnKey || modifiers != Qt::NoModifier || !clickable())
            return QObject::eventFilter(watched, event);
        if (!press->isAutoRepeat())
            m_button->click();
        return true;
    }

private:
    bool clickable() const { return m_button && m_button->isEnabled() && m_button->isVisibleTo(m_screen); }

    QWidget *m_screen;
    QPointer<QAbstractButton> m_button;
};

} // namespace

QWidget *captionedHeader(QWidget *background, OnboardingHeaderCaption *caption, QWidget *parent)
{
    return new OnboardingCaptionedHeader(background, caption, parent);
}

void setDefaultButton(QWidget *screen, QAbstractButton *button)
{
    new OnboardingDefaultButton(screen, button);
}

QFont onboardingFont(double points, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * points / 13);
    font.setWeight(weight);
    return font;
}

QLabel *onboardingLabel(const QString &text, const QFont &font, bool secondary, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setFont(font);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace onboarding::ui
