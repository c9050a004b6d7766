/*
 * Connects the appearance controls to the stored preferences in both directions. A control writes
 * its preference as soon as the user changes it, and each change signal from Preferences leads to
 * showValues, which reloads all controls at once, whoever made the change. Signals are blocked
 * where that reload would otherwise write back, which keeps the two directions from feeding each
 * other. Because showValues touches every control, it may run only after all sections are built,
 * and so nothing may change a preference during construction.
 */
#include "app/settings/ui/AppearanceSettings.h"

#include "app/capture/ui/CaptureBadgePreview.h"
#include "app/preferences/Preferences.h"
#include "app/settings/AppearanceSettingsText.h"
#include "app/settings/ui/SettingsRowShown.h"
#include "app/ui-kit/KitColors.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace settings::ui {

using preferences::NamedColor;
using preferences::Preferences;

namespace {

// The thumbnail slider moves in hundredths of the zoom factor.
constexpr double appearanceZoomScale = 100;

// Text at 12/13 of the application font size, in the palette's placeholder colour so that it stays
// dimmed in each theme.
QLabel *appearanceNote(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(QApplication::font().pointSizeF() * 12 / 13);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

AppearanceSettings::AppearanceSettings(const SettingsContext &context, QWidget *parent)
    : SettingsPage(parent)
    , m_preferences(context.preferences)
{
    // The page cannot work without preferences: the pointer is used unchecked from here on. The
    // assertion is compiled out of release builds, so callers have to guarantee it.
    Q_ASSERT(m_preferences);

    // Theme.
    auto *theme = new SettingsPicker(QStringLiteral("Appearance"));
    m_theme = theme->control();
    // The option serves as both label and item data. The data is what gets stored, and showValues
    // searches it to find the entry again.
    for (const QString &option : appearanceThemeOptions())
        m_theme->addItem(option, option);
    QWidget *themeRow = withSettingsIcon(theme, QStringLiteral("paintpalette.fill"), NamedColor::purple);
    themeRow->setObjectName(QStringLiteral("appearance.theme"));
    addSection(QStringLiteral("Theme"))->addRow(themeRow);
    // Unlike currentIndexChanged, activated comes only from a choice by the user, so
    // setCurrentIndex in showValues does not write the preference again.
    connect(m_theme, &QComboBox::activated, this,
            [this](int index) { m_preferences->setAppearance(m_theme->itemData(index).toString()); });
    connect(m_preferences, &Preferences::appearanceChanged, this, &AppearanceSettings::showValues);

    buildLibraryDisplay(addSection(QStringLiteral("Library display")));

    // Motion.
    m_motion = new SettingsToggle(QStringLiteral("Reduce motion"), m_preferences->reducedMotion(),
                                  QStringLiteral("Open and close frames instantly, without fades or movement. System "
                                                 "Reduce Motion is also respected."));
    QWidget *motionRow = withSettingsIconColour(m_motion, QStringLiteral("wind"), settingsTeal);
    motionRow->setObjectName(QStringLiteral("appearance.motion"));
    addSection(QStringLiteral("Motion"))->addRow(motionRow);
    connect(m_motion, &SettingsToggle::toggled, m_preferences, &Preferences::setReducedMotion);
    connect(m_preferences, &Preferences::reducedMotionChanged, this, &AppearanceSettings::showValues);

    buildConfirmation(addSection(QStringLiteral("Capture confirmation")));
    // Runs last because it uses the controls of all sections, and it gives the pickers and sliders
    // their first values.
    showValues();
}

// Sliders, two toggles and the reset block share one section because the reset covers exactly
// these five preferences.
void AppearanceSettings::buildLibraryDisplay(SettingsSection *section)
{
    const QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Builds one slider row and hands the new slider and value label back through the two
    // reference parameters. QSlider holds integers, so scale converts: with 100, a position of 125
    // stands for a zoom of 1.25, while radius and spacing use points directly with a scale of 1.
    const auto slider = [&](const QString &title, const QString &symbol, QColor colour, const QString &id,
                            const AppearanceSlider &range, double scale, QSlider *&control, QLabel *&value) {
        auto *row = new SettingsPreferenceRow(title);
        control = new QSlider(Qt::Horizontal);
        control->setAccessibleName(title);
        control->setFixedWidth(150);
        // A new slider stands at 0, so a minimum above that moves it and emits valueChanged. The
        // connections that write preferences are made after all three sliders exist; made earlier,
        // they would overwrite stored values with the minimum.
        control->setRange(int(std::lround(range.minimum * scale)), int(std::lround(range.maximum * scale)));
        control->setSingleStep(range.step > 0 ? int(range.step * scale) : 1);
        // A range without a step moves by single positions, and a page is a tenth of the scale: 10
        // positions, or 0.1 of zoom, when the scale is 100.
        control->setPageStep(range.step > 0 ? int(range.step * scale) : int(scale / 10));
        value = new QLabel;
        value->setTextFormat(Qt::PlainText);
        // The fixed width, right alignment and monospaced digits keep the slider from shifting as
        // the number changes during a drag.
        value->setFixedWidth(42);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont font = value->font();
        font.setFamily(digits.family());
        // Lets Qt fall back to another monospaced font if the named family cannot be matched.
        font.setStyleHint(QFont::Monospace);
        value->setFont(font);
        row->addContent(control);
        row->addContent(value);
        QWidget *badged = withSettingsIconColour(row, symbol, colour);
        badged->setObjectName(id);
        section->addRow(badged);
    };
    slider(QStringLiteral("Thumbnail size"), QStringLiteral("photo"), kit::namedColour(NamedColor::purple),
           QStringLiteral("appearance.thumbnail"), settings::thumbnailSizeSlider, appearanceZoomScale, m_thumbnail,
           m_thumbnailValue);
    slider(QStringLiteral("Corner radius"), QStringLiteral("square.on.square"), settingsCyan,
           QStringLiteral("appearance.corners"), settings::cornerRadiusSlider, 1, m_corners, m_cornerValue);
    slider(QStringLiteral("Spacing"), QStringLiteral("arrow.up.and.down"), kit::namedColour(NamedColor::blue),
           QStringLiteral("appearance.spacing"), settings::spacingSlider, 1, m_spacing, m_spacingValue);
    // Each move writes at once, also while dragging.
    connect(m_thumbnail, &QSlider::valueChanged, this,
            [this](int value) { m_preferences->setGridZoom(value / appearanceZoomScale); });
    // The whole-number position replaces the stored value, so a fractional radius survives only
    // until the user moves the slider.
    connect(m_corners, &QSlider::valueChanged, this, [this](int value) { m_preferences->setCornerRadius(value); });
    connect(m_spacing, &QSlider::valueChanged, this, [this](int value) { m_preferences->setSpacing(value); });

    m_timecodes = new SettingsToggle(QStringLiteral("Show timecodes"), m_preferences->showTimecodes());
    QWidget *timecodes = withSettingsIcon(m_timecodes, QStringLiteral("clock"), NamedColor::orange);
    timecodes->setObjectName(QStringLiteral("appearance.timecodes"));
    section->addRow(timecodes);
    m_subtitles = new SettingsToggle(QStringLiteral("Show source subtitles"), m_preferences->showSubtitles());
    QWidget *subtitles = withSettingsIcon(m_subtitles, QStringLiteral("text.alignleft"), NamedColor::indigo);
    subtitles->setObjectName(QStringLiteral("appearance.subtitles"));
    section->addRow(subtitles);
    connect(m_timecodes, &SettingsToggle::toggled, m_preferences, &Preferences::setShowTimecodes);
    connect(m_subtitles, &SettingsToggle::toggled, m_preferences, &Preferences::setShowSubtitles);

    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_reset = new QPushButton(QStringLiteral("Reset Library Display…"), block);
    m_reset->setObjectName(QStringLiteral("appearance.reset"));
    column->addWidget(m_reset, 0, Qt::AlignLeft);
    m_resetDone = appearanceNote(QStringLiteral("Library display reset to defaults."), block);
    // Shown after a confirmed reset and not hidden again by this page.
    m_resetDone->hide();
    column->addWidget(m_resetDone);
    section->addRow(block);
    connect(m_reset, &QPushButton::clicked, this, &AppearanceSettings::requestReset);

    // The list compiles only while these signals share one signature, since its element type is
    // deduced. A reset can emit several of them, and each one refreshes the whole page, which is
    // harmless because showValues only reads preferences.
    for (const auto changed : {&Preferences::gridZoomChanged, &Preferences::cornerRadiusChanged,
                               &Preferences::spacingChanged, &Preferences::showTimecodesChanged,
                               &Preferences::showSubtitlesChanged})
        connect(m_preferences, changed, this, &AppearanceSettings::showValues);
}

// Opens the question and returns at once; the reset itself happens in the button handler.
void AppearanceSettings::requestReset()
{
    // Keeps a second request from stacking another dialog on an open one. It counts on
    // m_confirmation reading as null once the dialog has deleted itself on closing, so a plain
    // pointer would not do here.
    if (m_confirmation)
        return;
    m_confirmation = new QMessageBox(QMessageBox::Question, QStringLiteral("Reset library display?"),
                                     QStringLiteral("Reset library display?"), QMessageBox::Cancel, this);
    m_confirmation->setInformativeText(
        QStringLiteral("Resets only thumbnail size, corner radius, spacing, timecodes, and source subtitles. Theme, "
                       "motion, and confirmation styling stay unchanged."));
    auto *reset = m_confirmation->addButton(QStringLiteral("Reset Library Display"), QMessageBox::AcceptRole);
    // Makes Return confirm the reset rather than cancel it.
    m_confirmation->setDefaultButton(reset);
    m_confirmation->setWindowModality(Qt::WindowModal);
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_confirmation, &QMessageBox::buttonClicked, this, [this, reset](QAbstractButton *button) {
        // The signal is emitted for Cancel too, so the button is compared with the one that
        // confirms.
        if (button != reset)
            return;
        // Writes to the preferences only; the sliders and toggles follow through the change
        // signals connected in buildLibraryDisplay.
        resetLibraryDisplay(*m_preferences);
        // The line stays for as long as the page.
        m_resetDone->show();
    });
    // Unlike exec, open starts no nested event loop, so the page keeps receiving preference
    // changes while the question is up.
    m_confirmation->open();
}

void AppearanceSettings::buildConfirmation(SettingsSection *section)
{
    auto *tint = new SettingsPicker(QStringLiteral("Confirmation color"));
    m_tint = tint->control();
    // Stores the string form as item data. The handler below turns it back into a tint, and
    // showValues searches for the same string, so both sides have to use preferences::toString.
    for (const preferences::CaptureBadgeTint option : preferences::allCaptureBadgeTints)
        m_tint->addItem(captureBadgeTintTitle(option), preferences::toString(option));
    QWidget *tintRow = withSettingsIcon(tint, QStringLiteral("paintpalette.fill"), NamedColor::purple);
    tintRow->setObjectName(QStringLiteral("appearance.confirmation"));
    section->addRow(tintRow);
    connect(m_tint, &QComboBox::activated, this, [this](int index) {
        // The same colour again changes nothing, so the preview does not replay.
        if (const auto chosen = preferences::captureBadgeTintFromString(m_tint->itemData(index).toString()))
            m_preferences->setCaptureBadgeTint(*chosen);
    });
    connect(m_preferences, &Preferences::captureBadgeTintChanged, this, &AppearanceSettings::showValues);

    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // Groups the notice with its button so that showValues can show or hide them together.
    m_confirmationOff = new QWidget(block);
    auto *off = new QVBoxLayout(m_confirmationOff);
    off->setContentsMargins(0, 0, 0, 0);
    off->setSpacing(10);
    off->addWidget(appearanceNote(
        QStringLiteral("Capture confirmation is off. You can still customize and preview it here."), m_confirmationOff));
    m_enableConfirmation = new QPushButton(QStringLiteral("Enable in Capture Settings"), m_confirmationOff);
    off->addWidget(m_enableConfirmation, 0, Qt::AlignLeft);
    column->addWidget(m_confirmationOff);
    // Lies outside the notice and stays visible whether confirmation is on or off, so the colour
    // can be tried either way.
    m_preview = new capture::CaptureBadgePreview(*m_preferences, block);
    column->addWidget(m_preview);
    section->addRow(block);
    // Only switches the window; the confirmation stays off.
    connect(m_enableConfirmation, &QPushButton::clicked, this,
            [this] { m_preferences->setSettingsPage(preferences::SettingsDestination::capture); });
    connect(m_preferences, &Preferences::captureConfirmationChanged, this, &AppearanceSettings::showValues);
}

// Reloads every control from the preferences, whichever one changed. It must not write a
// preference, or one change would set off another.
void AppearanceSettings::showValues()
{
    const QSignalBlocker quietTheme(m_theme);
    // A stored value that matches no option gives -1 from findData, which leaves the picker
    // without a selection instead of showing a wrong one.
    m_theme->setCurrentIndex(m_theme->findData(m_preferences->appearance()));

    const double zoom = m_preferences->gridZoom();
    const double corners = m_preferences->cornerRadius();
    const double spacing = m_preferences->spacing();
    {
        // Without the blockers, a stored radius of 7.6 would move the slider to 7, and
        // valueChanged would then save 7. The same would happen to a value outside the slider's
        // range, which QSlider clamps.
        const QSignalBlocker quiet1(m_thumbnail);
        const QSignalBlocker quiet2(m_corners);
        const QSignalBlocker quiet3(m_spacing);
        // A value that is NaN or infinite has no slider position, so the slider stays where it
        // was. The zoom is rounded because 1.15 * 100 comes out just below 115 in floating point,
        // and truncation would give 114.
        if (std::isfinite(zoom))
            m_thumbnail->setValue(int(std::lround(zoom * appearanceZoomScale)));
        if (std::isfinite(corners))
            m_corners->setValue(int(std::trunc(corners)));
        if (std::isfinite(spacing))
            m_spacing->setValue(int(std::trunc(spacing)));
    }
    // The labels get the stored values, not the slider positions, so they can differ from the
    // slider when a value is fractional or out of range.
    m_thumbnailValue->setText(thumbnailSizeText(zoom));
    m_cornerValue->setText(pointsText(corners));
    m_spacingValue->setText(pointsText(spacing));

    m_timecodes->setOn(m_preferences->showTimecodes());
    m_subtitles->setOn(m_preferences->showSubtitles());
    m_motion->setOn(m_preferences->reducedMotion());

    const QSignalBlocker quietTint(m_tint);
    m_tint->setCurrentIndex(m_tint->findData(preferences::toString(m_preferences->captureBadgeTint())));
    // Hides just the notice and its button; the colour picker and the preview remain usable.
    m_confirmationOff->setVisible(!m_preferences->captureConfirmation());
}

} // namespace settings::ui
