/*
 * Wraps a plain text editor in the painted input frame and lays a placeholder label over it. The
 * editor holds the text and the focus; this widget draws the frame behind it, so it watches the
 * editor's focus events to know when to repaint. The editor's change signal shows or hides the
 * placeholder before the new text is passed on.
 */
#include "app/ui-kit/ui/QmdTextArea.h"

#include "app/ui-kit/QmdInputStyle.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/KitPainting.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace kit {

namespace {
// The editor's own text inset, so that its first line starts where the
// placeholder's does (14 pt across, 13 pt down).
constexpr qreal documentMargin = textarea::placeholderHorizontalInset - textarea::editorHorizontalInset;
} // namespace

QmdTextArea::QmdTextArea(const QString &title, const QString &identifier,
                         const std::optional<QString> &accessibilityTitle, qreal height, QWidget *parent)
    : QWidget(parent), m_editor(new QPlainTextEdit(this)), m_placeholder(new QLabel(title, this))
{
    setFixedHeight(int(std::round(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);

    m_editor->setObjectName(identifier);
    m_editor->setAccessibleName(accessibilityTitle.value_or(title));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->document()->setDocumentMargin(documentMargin);
    QPalette palette = m_editor->palette();
    // The frame's fill is painted by this widget, so the editor's own background must let it
    // through.
    palette.setColor(QPalette::Base, Qt::transparent);
    m_editor->setPalette(palette);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->installEventFilter(this);
    setFocusProxy(m_editor);

    auto *layout = new QVBoxLayout(this);
    const int h = int(textarea::editorHorizontalInset);
    const int v = int(textarea::editorVerticalInset);
    layout->setContentsMargins(h, v, h, v);
    layout->addWidget(m_editor);

    m_placeholder->setTextFormat(Qt::PlainText);
    m_placeholder->setWordWrap(true);
    // The label lies above the editor, having been created after it; clicks must pass through it
    // to reach the text.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette placeholderPalette = m_placeholder->palette();
    placeholderPalette.setColor(QPalette::WindowText, kitColors(this).secondaryLabel);
    m_placeholder->setPalette(placeholderPalette);
    setAccessibilityHidden(m_placeholder, true);

    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        m_placeholder->setVisible(m_editor->document()->isEmpty());
        Q_EMIT textChanged(text());
    });
}

QString QmdTextArea::text() const
{
    return m_editor->toPlainText();
}

void QmdTextArea::setText(const QString &text)
{
    // setPlainText() resets the cursor and the undo history, so writing back a text the editor
    // already holds must not reach it.
    if (text != this->text())
        m_editor->setPlainText(text);
}

bool QmdTextArea::focused() const
{
    return m_editor->hasFocus();
}

void QmdTextArea::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintInputFrame(painter, rect(), focused(), isEnabled(), kitColors(this));
}

void QmdTextArea::mousePressEvent(QMouseEvent *event)
{
    // Only the margins around the editor reach the frame; disabled widgets get
    // no clicks at all.
    m_editor->setFocus(Qt::MouseFocusReason);
    event->accept();
}

void QmdTextArea::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled())
            m_editor->clearFocus();
        update();
    } else if (event->type() == QEvent::PaletteChange) {
        // The placeholder's colour was set explicitly and does not follow the new palette by
        // itself.
        QPalette placeholderPalette = m_placeholder->palette();
        placeholderPalette.setColor(QPalette::WindowText, kitColors(this).secondaryLabel);
        m_placeholder->setPalette(placeholderPalette);
    }
    QWidget::changeEvent(event);
}

void QmdTextArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int h = int(textarea::placeholderHorizontalInset);
    const int top = int(textarea::placeholderTopInset);
    // Clamped because a narrow widget would give a negative width: 20 wide with insets of 14 would
    // come to -8.
    const int width = std::max(0, this->width() - 2 * h);
    m_placeholder->setGeometry(h, top, width, m_placeholder->heightForWidth(width));
}

bool QmdTextArea::eventFilter(QObject *watched, QEvent *event)
{
    // The focus ring belongs to this widget's frame, while the focus events go to the editor. They
    // are passed on, not consumed.
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

} // namespace kit
