#pragma once

#include <QWidget>

class QTimer;

namespace feedback::ui {

// The small indeterminate progress indicator: a spinning arc in the text
// colour, turning only while shown.
class FeedbackActivityIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit FeedbackActivityIndicator(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer;
    int m_angle = 0;
};

} // namespace feedback::ui
