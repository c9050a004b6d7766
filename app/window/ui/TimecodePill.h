#pragma once

#include <QWidget>

namespace window::ui {

// The small dark capsule with a frame's video position, shown verbatim. Its
// tooltip says whether the position is approximate (a leading "≈"); screen
// readers hear the spoken form.
class TimecodePill : public QWidget
{
    Q_OBJECT

public:
    explicit TimecodePill(const QString &time = {}, QWidget *parent = nullptr);

    QString time() const { return m_time; }
    void setTime(const QString &time);

    // The sentence a screen reader announces for a timecode text.
    static QString spoken(const QString &time);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static QFont pillFont();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_time;
};

} // namespace window::ui
