#pragma once

#include "app/ui-kit/QmdButtonStyle.h"

#include <QAbstractButton>
#include <QDialogButtonBox>

#include <optional>

class QVariantAnimation;

namespace kit {

// The kit's capsule button: it fills the width it is offered, is at least
// 36 pt high, and shows a hover and press highlight over its variant's fill.
// The highlight animates when it appears or goes (0.12 s ease-out), at once
// when the desktop or the application asks for reduced motion.
class QmdButton : public QAbstractButton
{
    Q_OBJECT

public:
    using Role = std::optional<QDialogButtonBox::ButtonRole>;

    QmdButton(QmdButtonVariant variant, Role role, bool reducedMotion, const QString &text,
              QWidget *parent = nullptr);

    QmdButtonVariant variant() const { return m_style.variant; }
    // Passed through for the dialog that places the button.
    Role role() const { return m_role; }
    bool reducedMotion() const { return m_style.reducedMotion; }
    void setReducedMotion(bool reducedMotion) { m_style.reducedMotion = reducedMotion; }

    QmdButtonState buttonState() const;
    bool hovering() const { return m_hovering; }
    // The opacity of the highlight overlay drawn now.
    qreal overlayOpacity() const { return m_overlayOpacity; }
    QVariantAnimation *highlightAnimation() const { return m_animation; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    bool event(QEvent *event) override;

private:
    void stateChanged();

    QmdButtonStyle m_style;
    Role m_role;
    bool m_hovering = false;
    bool m_highlighted = false;
    qreal m_overlayOpacity = 0;
    QVariantAnimation *m_animation;
};

// The circular "back" button: a chevron in a 24 × 24 pt frame inside the
// desktop's bordered circle.
class QmdBackButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit QmdBackButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};

} // namespace kit
