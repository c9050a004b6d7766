/*
 * Builds the saved-frame step: the illustration on top, the headline and the "Saved to" line below
 * it, and two buttons that run the given callbacks. The constructor puts these into a card and
 * ends with setFrame(), the same path later updates take to the illustration and the folder line.
 * That line draws its own text; its height and its painting both come from lines(), so the space
 * asked for fits what is drawn.
 */
#include "app/onboarding/ui/OnboardingSavedFrameView.h"

#include "app/onboarding/ui/OnboardingCard.h"
#include "app/onboarding/ui/OnboardingSymbols.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/PlainText.h"
#include "app/ui-kit/ui/QmdButton.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace onboarding::ui {

namespace {

constexpr int savedToSymbolSpacing = 6;
constexpr int savedToMaximumLines = 2;

} // namespace

// Layouts ask for heightForWidth() only when the size policy says so; without the flag a wrapped
// second line would get no room. The foreground role set here is the one paintEvent() reads its
// colour from.
OnboardingSavedToLabel::OnboardingSavedToLabel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("onboarding.savedTo"));
    setFont(onboardingFont(12));
    setForegroundRole(QPalette::PlaceholderText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The text is painted by hand, so assistive technology knows it only through the accessible name.
void OnboardingSavedToLabel::setText(const QString &text)
{
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// The symbol takes a square as high as the font, then comes the gap: with a height of 15, a width
// of 200 leaves 179 for text. The result is at least 1, so the text layout never gets a zero or
// negative width.
int OnboardingSavedToLabel::textWidth(int width) const
{
    const int symbol = int(std::ceil(QFontMetricsF(font()).height()));
    return std::max(1, width - symbol - savedToSymbolSpacing);
}

// Breaks the text into at most two lines for the given widget width. The first wraps as usual; the
// second is given everything that remains and elided, so the end of a long name is cut visibly
// instead of dropped.
QStringList OnboardingSavedToLabel::lines(int width) const
{
    const int available = textWidth(width);
    QTextLayout layout(m_text, font());
    QTextOption option;
    // A folder name without spaces breaks inside the word instead of running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(available);
        // With one line already stored, this is the last allowed. The rest is taken from where it
        // starts, not from its wrapped length, because only then can the elision tell that text is
        // left over.
        if (lines.size() == savedToMaximumLines - 1) {
            // The last line takes the rest, cut at its end when it runs over.
            const QString rest = m_text.mid(line.textStart());
            lines.append(QFontMetrics(font()).elidedText(rest, Qt::ElideRight, available));
            break;
        }
        lines.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (!lines.isEmpty())
        lines.last() = lines.last().trimmed();
    return lines;
}

int OnboardingSavedToLabel::heightForWidth(int width) const
{
    const int count = std::max<int>(1, int(lines(width).size()));
    return int(std::ceil(count * QFontMetricsF(font()).lineSpacing()));
}

// Asks for the width of the symbol, the gap and the unwrapped text; the height then follows from
// that width.
QSize OnboardingSavedToLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int width = int(std::ceil(metrics.height() + savedToSymbolSpacing + metrics.horizontalAdvance(m_text)));
    return {width, heightForWidth(width)};
}

// No minimum width, so a long folder name cannot force the card wider; it wraps and elides
// instead.
QSize OnboardingSavedToLabel::minimumSizeHint() const
{
    return {0, int(std::ceil(QFontMetricsF(font()).lineSpacing()))};
}

void OnboardingSavedToLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(font());
    const QColor colour = palette().color(foregroundRole());
    const double symbol = metrics.height();
    paintOnboardingSymbol(painter, QStringLiteral("folder"), QRectF(0, 0, symbol, symbol).adjusted(1, 1, -1, -1),
                          colour);
    painter.setPen(colour);
    const double left = symbol + savedToSymbolSpacing;
    double y = 0;
    // Uses the same wrapping as heightForWidth(), now at the width the layout really gave.
    for (const QString &line : lines(width())) {
        painter.drawText(QRectF(left, y, width() - left, metrics.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += metrics.lineSpacing();
    }
}

// The illustration, content and actions are made without a parent and handed to the card once they
// are filled. The callbacks are moved into the button connections and may be empty.
OnboardingSavedFrameView::OnboardingSavedFrameView(const model::FrameItem &frame, const QString &folderName,
                                                   bool reduceMotion, std::function<void()> onViewFrame,
                                                   std::function<void()> onFinish, QWidget *parent,
                                                   OnboardingSavedFrameIllustration::Services services)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("onboarding.savedFrame"));

    m_illustration = new OnboardingSavedFrameIllustration(frame, reduceMotion, OnboardingSavedFrameLayout::designScale,
                                                          nullptr, std::move(services));

    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(6);
    auto *title = onboardingLabel(QStringLiteral("Your first frame, saved."),
                                        onboardingFont(17, QFont::Bold), false, content);
    title->setObjectName(QStringLiteral("onboarding.savedFrame.title"));
    kit::setAccessibilityHeading(title);
    auto *subtitle = onboardingLabel(QStringLiteral("The start of your collection."),
                                           onboardingFont(13), true, content);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    stack->addLayout(texts);
    m_savedTo = new OnboardingSavedToLabel(content);
    stack->addWidget(m_savedTo);
    stack->addStretch(1);

    auto *actions = new QWidget;
    auto *buttons = new QVBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_viewFrame = new kit::QmdButton(kit::QmdButtonVariant::primary, std::nullopt, reduceMotion,
                                     QStringLiteral("View Frame"), actions);
    m_viewFrame->setObjectName(QStringLiteral("onboarding.viewFrame"));
    m_finish = new kit::QmdButton(kit::QmdButtonVariant::quiet, std::nullopt, reduceMotion,
                                  QStringLiteral("Go to Library"), actions);
    m_finish->setObjectName(QStringLiteral("onboarding.finish"));
    buttons->addWidget(m_viewFrame);
    buttons->addWidget(m_finish);
    // Calling an empty std::function throws, so a missing callback makes the click do nothing.
    connect(m_viewFrame, &QAbstractButton::clicked, this, [onViewFrame = std::move(onViewFrame)] {
        if (onViewFrame)
            onViewFrame();
    });
    connect(m_finish, &QAbstractButton::clicked, this, [onFinish = std::move(onFinish)] {
        if (onFinish)
            onFinish();
    });

    m_card = new OnboardingCard(OnboardingLayout::headerHeight, true, m_illustration, content, actions, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);
    setDefaultButton(this, m_viewFrame);
    // Focus given to the view lands on the main button.
    setFocusProxy(m_viewFrame);
    // Comes last because it needs both the illustration and the folder line. The illustration
    // already has this frame, so no load is started twice.
    setFrame(frame, folderName);
}

// The visible line names only the folder; its full path is in the tooltip. Whether the thumbnail
// loads again is decided by the illustration.
void OnboardingSavedFrameView::setFrame(const model::FrameItem &frame, const QString &folderName)
{
    m_illustration->setFrame(frame);
    // Plain concatenation: the name is shown as it is, whatever it holds.
    m_savedTo->setText(QStringLiteral("Saved to ") + folderName);
    m_savedTo->setToolTip(kit::plainToolTip(directoryPath(frame)));
}

const model::FrameItem &OnboardingSavedFrameView::frame() const
{
    return m_illustration->frame();
}

// The setting is held by each part separately, so the illustration and both buttons must all be
// told.
void OnboardingSavedFrameView::setReduceMotion(bool reduce)
{
    m_illustration->setReduceMotion(reduce);
    m_viewFrame->setReducedMotion(reduce);
    m_finish->setReducedMotion(reduce);
}

QString OnboardingSavedFrameView::directoryPath(const model::FrameItem &frame)
{
    return QFileInfo(frame.url.toLocalFile()).path();
}

} // namespace onboarding::ui
