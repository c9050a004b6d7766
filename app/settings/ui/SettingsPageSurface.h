#pragma once

// What every settings page is built from: the scrolling page, titled sections
// drawn as cards, the rows (switch, pop-up picker, titled row, button row,
// summary) and the coloured symbol badge.

#include "app/preferences/SettingValues.h"

#include <QColor>
#include <QScrollArea>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kit {
class QmdSettingsCard;
class QmdSettingsRowLayout;
} // namespace kit

namespace settings::ui {

class SettingsSection;

// The page background: the window colour in the dark appearance, a 95 % white in the light one.
QColor settingsPageBackground(bool dark);

// One page: a vertical scroll view (24 pt margins, 24 pt between sections)
// over the page background. Rows added outside a section are gathered into a
// card without header or footer.
class SettingsPage : public QScrollArea
{
    Q_OBJECT

public:
    explicit SettingsPage(QWidget *parent = nullptr);

    SettingsSection *addSection(const QString &title = {}, const QString &footer = {});
    // A row outside any section: it joins the implicit section right before it,
    // or starts one.
    void addRow(QWidget *row);
    QList<SettingsSection *> sections() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyBackground();

    QWidget *m_content;
    QVBoxLayout *m_layout;
    SettingsSection *m_implicit = nullptr;
};

// A titled block of rows: header, card, footer; a separator before every row but the first.
class SettingsSection : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsSection(const QString &title = {}, const QString &footer = {}, QWidget *parent = nullptr);

    // Adds `row` (a widget, or a widget holding several in a stack, which is one row).
    void addRow(QWidget *row);
    int rowCount() const { return m_rows; }
    QLabel *header() const { return m_header; }
    QLabel *footer() const { return m_footer; }
    kit::QmdSettingsCard *card() const { return m_card; }

private:
    QLabel *m_header = nullptr;
    QLabel *m_footer = nullptr;
    kit::QmdSettingsCard *m_card;
    int m_rows = 0;
};

// A switch row: the title (and subtitle) beside a small switch, read by
// assistive technologies as one element.
class SettingsToggle : public QWidget
{
    Q_OBJECT

public:
    SettingsToggle(const QString &title, bool on, const QString &subtitle = {}, QWidget *parent = nullptr);

    QCheckBox *control() const { return m_switch; }
    bool isOn() const;
    void setOn(bool on);

Q_SIGNALS:
    void toggled(bool on);

private:
    QCheckBox *m_switch;
};

// A title beside a pop-up menu; the menu carries the title for assistive technologies.
class SettingsPicker : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPicker(const QString &title, QWidget *parent = nullptr);

    QComboBox *control() const { return m_menu; }

private:
    QComboBox *m_menu;
};

// A title beside free content, laid out in an 8 pt row.
class SettingsPreferenceRow : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPreferenceRow(const QString &title, QWidget *parent = nullptr);

    void addContent(QWidget *widget);
    kit::QmdSettingsRowLayout *row() const { return m_row; }

private:
    QWidget *m_contents;
    QHBoxLayout *m_contentLayout;
    kit::QmdSettingsRowLayout *m_row;
};

// A title beside one push button.
class SettingsActionRow : public SettingsPreferenceRow
{
    Q_OBJECT

public:
    SettingsActionRow(const QString &title, const QString &actionTitle, QWidget *parent = nullptr);

    QPushButton *button() const { return m_button; }

Q_SIGNALS:
    void triggered();

private:
    QPushButton *m_button;
};

// A medium-weight title over a wrapping secondary line.
class SettingsSummary : public QWidget
{
    Q_OBJECT

public:
    SettingsSummary(const QString &title, const QString &detail, QWidget *parent = nullptr);

    QLabel *detail() const { return m_detail; }

private:
    QLabel *m_detail;
};

// The rounded, gradient-filled badge with a white symbol.
class SettingsIcon : public QWidget
{
    Q_OBJECT

public:
    SettingsIcon(const QString &symbol, QColor colour, double size, QWidget *parent = nullptr);

    static double cornerRadius(double size) { return 0.34 * size; }
    static double glyphSize(double size) { return 0.53 * size; }
    // The first stop of the border: 50 % white, 70 % with increased contrast.
    static double borderOpacity(bool increasedContrast) { return increasedContrast ? 0.7 : 0.5; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QColor m_colour;
    double m_size;
};

// `row` with a 30 pt badge in front of it, 12 pt apart, inset 5 pt above and below.
QWidget *withSettingsIcon(QWidget *row, const QString &symbol, preferences::NamedColor colour);

} // namespace settings::ui
