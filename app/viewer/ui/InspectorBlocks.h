#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;
class QVBoxLayout;

namespace viewer::ui {

// Fades a widget in over the inspector's short spring (a new value, an
// inserted link).
void inspectorFadeIn(QWidget *widget);

// A value of the inspector: selectable, wrapping, read by assistive
// technology as one element labelled with its text. A change fades in
// unless motion is reduced.
class InspectorValue : public QLabel
{
    Q_OBJECT

public:
    explicit InspectorValue(QWidget *parent = nullptr);

    void setValue(const QString &value, std::optional<double> number = std::nullopt);
    const QString &value() const { return m_value; }
    std::optional<double> number() const { return m_number; }
    bool reducedMotion = false;

private:
    QString m_value;
    std::optional<double> m_number;
    bool m_set = false;
};

// A label over a value.
class InspectorRow : public QWidget
{
    Q_OBJECT

public:
    InspectorRow(const QString &label, QWidget *parent = nullptr, int spacing = 4);
    QLabel *label() const { return m_label; }
    InspectorValue *value() const { return m_value; }
    QVBoxLayout *column() const { return m_column; }

private:
    QLabel *m_label;
    InspectorValue *m_value;
    QVBoxLayout *m_column;
};

// The title row of an inspector panel with its close button.
class InspectorHeader : public QWidget
{
    Q_OBJECT

public:
    static constexpr int closeSide = 24;

    InspectorHeader(const QString &title, std::function<void()> onClose, QWidget *parent = nullptr);
    InspectorValue *title() const { return m_title; }
    QToolButton *closeButton() const { return m_close; }
    void setTitle(const QString &title) { m_title->setValue(title); }

private:
    InspectorValue *m_title;
    QToolButton *m_close;
};

// A small secondary note (caption font, secondary colour).
QLabel *inspectorNote(const QString &text, QWidget *parent);
// Caption and callout fonts of the inspector.
QFont inspectorCaptionFont(const QFont &base, bool medium);
QFont inspectorCalloutFont(const QFont &base);

} // namespace viewer::ui
