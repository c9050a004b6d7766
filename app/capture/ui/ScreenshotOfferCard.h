#pragma once

// Asks whether to save a screenshot of the visible player instead of the
// refused frame; reports one answer with the "Remember my choice" state.

#include "app/capture/CaptureToasts.h"

#include <QPainterPath>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace capture {

class ScreenshotOfferCard final : public QWidget
{
    Q_OBJECT

public:
    explicit ScreenshotOfferCard(std::function<void(ScreenshotOffer::Action, bool)> onAction,
                                 QWidget *parent = nullptr);

    QCheckBox *rememberBox() const { return m_remember; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *captureButton() const { return m_capture; }
    QLabel *hint() const { return m_hint; }
    QPainterPath surfaceShape() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::function<void(ScreenshotOffer::Action, bool)> m_onAction;
    QCheckBox *m_remember;
    QLabel *m_hint;
    QPushButton *m_cancel;
    QPushButton *m_capture;
};

// The text toast: the message centred in 440 × 88.
class CaptureTextToast final : public QWidget
{
    Q_OBJECT

public:
    explicit CaptureTextToast(const QString &message, QWidget *parent = nullptr);

    QPainterPath surfaceShape() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace capture
