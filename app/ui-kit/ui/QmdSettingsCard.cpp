/*
 * Provides a rounded card, a divider line and a row that pairs a title with a control. The row
 * widget creates the title label, adopts the control it is given and hands both to a custom
 * layout. That layout asks settings::rowArrangement whether they fit side by side at a given
 * width; sizing and placement both rest on this decision, so the height from heightForWidth()
 * matches what setGeometry() lays out. Card and divider work out their colours afresh on every
 * paint.
 */
#include "app/ui-kit/ui/QmdSettingsCard.h"

#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/KitPainting.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace kit {

QmdSettingsCard::QmdSettingsCard(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The contrast setting is read from DesktopAppearance at paint time and is not part of the
    // widget's palette, so a change needs its own repaint request.
    connect(&DesktopAppearance::shared(), &DesktopAppearance::increasedContrastChanged, this,
            qOverload<>(&QWidget::update));
}

void QmdSettingsCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    fillShape(painter, KitShape::roundedRectangle(settings::cardCornerRadius), rect(),
              settings::cardFill(kitColors(this)));
}

void QmdSettingsCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

QmdSettingsDivider::QmdSettingsDivider(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&DesktopAppearance::shared(), &DesktopAppearance::increasedContrastChanged, this,
            qOverload<>(&QWidget::update));
}

QSize QmdSettingsDivider::sizeHint() const
{
    // The width at which the line itself shrinks to nothing: 28 for an inset of 14.
    return {int(2 * settings::dividerInset), 1};
}

void QmdSettingsDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal inset = settings::dividerInset;
    // With an inset of 14, a 300 wide divider paints from 14 to 286.
    painter.fillRect(QRectF(inset, 0, width() - 2 * inset, 1), settings::dividerColour(kitColors(this)));
}

// The row arrangement.

QmdSettingsRowArrangement::QmdSettingsRowArrangement(QLabel *title, QWidget *control, QWidget *parent)
    : QLayout(parent), m_title(title)
{
    setContentsMargins(0, 0, 0, 0);
    // addWidget() ends in addItem(), so this order fixes the indexes used elsewhere: 0 for the
    // title, 1 for the control.
    addWidget(title);
    addWidget(control);
}

QmdSettingsRowArrangement::~QmdSettingsRowArrangement()
{
    // The layout owns its items but not the widgets in them, which stay with their parent widget.
    qDeleteAll(m_items);
}

void QmdSettingsRowArrangement::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *QmdSettingsRowArrangement::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem *QmdSettingsRowArrangement::takeAt(int index)
{
    // The caller takes over the returned item; a null return tells Qt's layout code to stop.
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int QmdSettingsRowArrangement::count() const
{
    return int(m_items.size());
}

int QmdSettingsRowArrangement::titleIdealWidth() const
{
    // Rounded up, so that a title of 80.2 gets 81 and not a width just too small for it.
    return int(std::ceil(QFontMetricsF(m_title->font()).horizontalAdvance(m_title->text())));
}

QSize QmdSettingsRowArrangement::controlSize() const
{
    if (m_items.size() < 2)
        return {};
    return m_items[1]->sizeHint().expandedTo(m_items[1]->minimumSize());
}

settings::RowArrangement QmdSettingsRowArrangement::arrangementFor(int width) const
{
    return settings::rowArrangement(width, titleIdealWidth(), controlSize().width());
}

QSize QmdSettingsRowArrangement::sizeHint() const
{
    const int width = int(std::ceil(settings::horizontalRowWidth(titleIdealWidth(), controlSize().width())));
    return {width, heightForWidth(width)};
}

QSize QmdSettingsRowArrangement::minimumSize() const
{
    // The control's width sets the minimum, because the title can wrap above it.
    const int width = controlSize().width();
    return {width, heightForWidth(width)};
}

int QmdSettingsRowArrangement::heightForWidth(int width) const
{
    const QSize control = controlSize();
    if (arrangementFor(width) == settings::RowArrangement::horizontal)
        return std::max(m_title->fontMetrics().height(), control.height());
    return m_title->heightForWidth(width) + int(settings::stackedSpacing) + control.height();
}

void QmdSettingsRowArrangement::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    if (m_items.size() < 2)
        return;
    // Uses the same decision and sizes as heightForWidth(); change the two together, or rows get a
    // height that does not suit their contents.
    const QSize control = controlSize();
    if (arrangementFor(rect.width()) == settings::RowArrangement::horizontal) {
        const int titleWidth = titleIdealWidth();
        const int titleHeight = m_title->fontMetrics().height();
        m_items[0]->setGeometry(QRect(rect.left(), rect.top() + (rect.height() - titleHeight) / 2, titleWidth,
                                      titleHeight));
        // QRect::right() is the last column inside, hence the + 1: in a 300 wide rect at 0,
        // right() is 299 and an 80 wide control starts at 220.
        m_items[1]->setGeometry(QRect(rect.right() + 1 - control.width(),
                                      rect.top() + (rect.height() - control.height()) / 2, control.width(),
                                      control.height()));
    } else {
        const int titleHeight = m_title->heightForWidth(rect.width());
        m_items[0]->setGeometry(QRect(rect.left(), rect.top(), rect.width(), titleHeight));
        m_items[1]->setGeometry(QRect(rect.right() + 1 - control.width(),
                                      rect.top() + titleHeight + int(settings::stackedSpacing), control.width(),
                                      control.height()));
    }
}

QmdSettingsRowLayout::QmdSettingsRowLayout(const QString &title, bool labelIsAccessibilityHidden, QWidget *content,
                                           QWidget *parent)
    : QWidget(parent), m_title(new QLabel(title, this)), m_content(content)
{
    m_title->setTextFormat(Qt::PlainText);
    // Needed for the stacked arrangement, where the title wraps to the row's width.
    m_title->setWordWrap(true);
    setAccessibilityHidden(m_title, labelIsAccessibilityHidden);
    content->setParent(this);
    m_layout = new QmdSettingsRowArrangement(m_title, content, this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

settings::RowArrangement QmdSettingsRowLayout::arrangement() const
{
    return m_layout->arrangementFor(width());
}

} // namespace kit
