/*
 * Builds the settings page for frame capture and keeps its controls in step with the stored
 * preferences. The constructor creates the sections from top to bottom, and the build functions
 * fill the more involved ones, connect their signals and end by drawing their first state. A
 * user's choice is written to the preferences or to the capture coordinator, and the show
 * functions then redraw from what is stored, so the controls are not the source of truth. The
 * preferences object is required, while the coordinator, the shortcut store and the context's
 * callbacks may be absent and are tested before use.
 */
#include "app/settings/ui/CaptureSettings.h"

#include "app/capture/CaptureCoordinator.h"
#include "app/preferences/Preferences.h"
#include "app/settings/CaptureSettingsText.h"
#include "app/settings/ui/SettingsRowShown.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/QmdSettingsCard.h"
#include "platform/DesktopWording.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <functional>
#include <optional>

namespace settings::ui {

using preferences::NamedColor;
using preferences::Preferences;

namespace {

// Puts `value`'s item in the menu without counting as a choice.
void captureSelectData(QComboBox *box, const QString &value)
{
    // The blocker lasts to the end of the function, so the index change below emits nothing from
    // the box.
    const QSignalBlocker quiet(box);
    // A value with no matching item gives index -1, which leaves the menu with nothing selected.
    box->setCurrentIndex(box->findData(value));
}

} // namespace

// The coordinator's own shortcut store wins over the one in the context, so the chord shown here
// and the coordinator refer to the same store. The order of the addSection calls below is the
// order in which the sections are added to the page.
CaptureSettings::CaptureSettings(const SettingsContext &context, QWidget *parent)
    : SettingsPage(parent)
    , m_context(context)
    , m_preferences(context.preferences)
    , m_capture(context.capture)
    , m_shortcuts(context.capture ? &context.capture->shortcuts() : context.shortcuts)
{
    // A release build usually compiles this check out, so the caller must pass preferences: the
    // toggles and show functions dereference the pointer without testing it.
    Q_ASSERT(m_preferences);
    buildConnection(addSection());
    buildDestination(addSection(QStringLiteral("Destination"),
                                QStringLiteral("When no writable folder is selected, captures go to the default "
                                               "folder. Changing the default does not move existing frames.")));
    buildFormat(addSection(QStringLiteral("Image saving"),
                           QStringLiteral("PNG preserves every pixel. JPG uses less space with some loss of detail. "
                                          "Both keep the original resolution and your enabled capture metadata. "
                                          "Changes apply to new captures only.")));

    // These four switches need no build function, since addToggle makes the row and both
    // connections for each.
    SettingsSection *after = addSection(QStringLiteral("After capture"));
    addToggle(after, QStringLiteral("capture.confirmation"), QStringLiteral("Show confirmation"),
              QStringLiteral("checkmark.bubble.fill"), kit::namedColour(NamedColor::green),
              &Preferences::captureConfirmation, &Preferences::setCaptureConfirmation,
              &Preferences::captureConfirmationChanged);
    addToggle(after, QStringLiteral("capture.sound"), QStringLiteral("Play sound"),
              QStringLiteral("speaker.wave.2.fill"), kit::namedColour(NamedColor::pink), &Preferences::captureSound,
              &Preferences::setCaptureSound, &Preferences::captureSoundChanged);
    addToggle(after, QStringLiteral("capture.finder"),
              platform::desktopSentence(platform::DesktopSentence::revealInFileManager),
              QStringLiteral("doc.viewfinder"), kit::namedColour(NamedColor::purple), &Preferences::revealCapture,
              &Preferences::setRevealCapture, &Preferences::revealCaptureChanged);
    addToggle(after, QStringLiteral("capture.clipboard"), QStringLiteral("Copy to clipboard"),
              QStringLiteral("document.on.clipboard"), kit::namedColour(NamedColor::orange),
              &Preferences::copyCapture, &Preferences::setCopyCapture, &Preferences::copyCaptureChanged);

    buildFallback(addSection(QStringLiteral("Screenshot fallback"),
                             QStringLiteral("Direct capture is tried first. Chrome and Safari have independent "
                                            "settings. Allow screenshot access in Chrome when prompted. Screenshots "
                                            "capture the visible player area and may include controls.")));
    // The footer text passed here is only a starting value. showShortcut rewrites it and hides it
    // for as long as the chord is available.
    buildShortcut(addSection(QStringLiteral("Keyboard shortcut"),
                             platform::desktopSentence(platform::DesktopSentence::captureShortcutUnavailable)));

    SettingsSection *metadata =
        addSection(QStringLiteral("Saved metadata"),
                   QStringLiteral("These capture details travel with shared images and determine their filenames. "
                                  "Favorites stay in your private library."));
    addToggle(metadata, QStringLiteral("capture.title"), QStringLiteral("Source title"), QStringLiteral("textformat"),
              kit::namedColour(NamedColor::blue), &Preferences::saveSourceTitle, &Preferences::setSaveSourceTitle,
              &Preferences::saveSourceTitleChanged);
    addToggle(metadata, QStringLiteral("capture.url"), QStringLiteral("Source URL"), QStringLiteral("link"),
              settingsTeal, &Preferences::saveSourceURL, &Preferences::setSaveSourceURL,
              &Preferences::saveSourceURLChanged);
    addToggle(metadata, QStringLiteral("capture.timecode"), QStringLiteral("Video timecode"), QStringLiteral("clock"),
              kit::namedColour(NamedColor::orange), &Preferences::saveTimecode, &Preferences::setSaveTimecode,
              &Preferences::saveTimecodeChanged);
}

// Looks up the row by its object name first and then the switch inside it, because addToggle puts
// the id on the icon-bearing row and not on the switch. The search covers all descendants of the
// page, so ids must stay unique. An unknown id gives null.
SettingsToggle *CaptureSettings::toggle(const QString &id) const
{
    auto *row = findChild<QWidget *>(id);
    return row ? row->findChild<SettingsToggle *>() : nullptr;
}

// Ties one switch to one boolean preference through member pointers: read gives the state, write
// stores it and changed announces it. All three must belong to the same preference. For the sound
// row, switching on calls setCaptureSound(true), and captureSoundChanged makes the switch read
// captureSound() again.
SettingsToggle *CaptureSettings::addToggle(SettingsSection *section, const QString &id, const QString &title,
                                           const QString &symbol, QColor colour, bool (Preferences::*read)() const,
                                           void (Preferences::*write)(bool), void (Preferences::*changed)())
{
    auto *toggle = new SettingsToggle(title, (m_preferences->*read)());
    QWidget *row = withSettingsIconColour(toggle, symbol, colour);
    row->setObjectName(id);
    section->addRow(row);
    // Binding the preferences object leaves plain callables that hold no reference to this
    // function's parameters, so they stay usable after it returns.
    const std::function<void(bool)> store = std::bind_front(write, m_preferences);
    const std::function<bool()> load = std::bind_front(read, m_preferences);
    connect(toggle, &SettingsToggle::toggled, this, store);
    // The signal carries no value, so the handler reads the preference again. With the switch as
    // context object, the connection ends when the switch is destroyed.
    connect(m_preferences, changed, toggle, [toggle, load] { toggle->setOn(load()); });
    return toggle;
}

// Section 1: the connection and the last failed capture.

void CaptureSettings::buildConnection(SettingsSection *section)
{
    // The title starts empty because showConnection supplies it before this function returns.
    m_connection = new SettingsActionRow(QString(), QStringLiteral("Extensions…"));
    m_connection->setObjectName(QStringLiteral("capture.browsers"));
    section->addRow(m_connection);
    connect(m_connection, &SettingsActionRow::triggered, this,
            [this] { m_preferences->setSettingsPage(preferences::SettingsDestination::extensions); });
    m_lastCapture = new SettingsSummary(QStringLiteral("Last capture"), QString());
    section->addRow(m_lastCapture);
    // Both rows are filled before the coordinator is tested, so they have their proper state even
    // when there is no coordinator to send a signal.
    showConnection();
    showLastCapture();
    if (m_capture) {
        // The title depends on both the running check and the access value, so a change in either
        // one redraws it.
        connect(m_capture, &capture::CaptureCoordinator::checkingConnectionChanged, this,
                &CaptureSettings::showConnection);
        connect(m_capture, &capture::CaptureCoordinator::accessChanged, this, &CaptureSettings::showConnection);
        connect(m_capture, &capture::CaptureCoordinator::captureOperationMessageChanged, this,
                &CaptureSettings::showLastCapture);
    }
}

void CaptureSettings::showConnection()
{
    // Without a coordinator the title is the one for no check running and an empty access value.
    const QString title = m_capture ? captureConnectionTitle(m_capture->checkingConnection(), m_capture->access())
                                    : captureConnectionTitle(false, QString());
    m_connection->row()->titleLabel()->setText(title);
    // The row was created with an empty title, so the accessible name has to be set along with the
    // visible label or the two would differ.
    m_connection->setAccessibleName(title);
}

// The row is shown according to whether a message exists, not whether it has text: an absent
// message hides the row, while a present but empty one would still show it.
void CaptureSettings::showLastCapture()
{
    const std::optional<QString> message = m_capture ? m_capture->captureOperationMessage() : std::nullopt;
    m_lastCapture->detail()->setText(message.value_or(QString()));
    setSettingsRowShown(m_lastCapture, message.has_value());
}

// Section 2: where captures go.

void CaptureSettings::buildDestination(SettingsSection *section)
{
    addToggle(section, QStringLiteral("capture.selection"), QStringLiteral("Use the selected folder"),
              QStringLiteral("folder.fill"), kit::namedColour(NamedColor::blue), &Preferences::captureToSelection,
              &Preferences::setCaptureToSelection, &Preferences::captureToSelectionChanged);

    // The folder menu and its two buttons share one section row, with the buttons 10 pixels below
    // the menu.
    auto *stack = new QWidget;
    auto *column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *picker = new SettingsPicker(QStringLiteral("Default folder"));
    m_folder = picker->control();
    QWidget *pickerRow = withSettingsIcon(picker, QStringLiteral("folder.fill"), NamedColor::blue);
    pickerRow->setObjectName(QStringLiteral("capture.folder"));
    column->addWidget(pickerRow);

    auto *buttons = new QWidget(stack);
    auto *line = new QHBoxLayout(buttons);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    m_chooseFolder = new QPushButton(QStringLiteral("Choose Folder…"), buttons);
    m_chooseFolder->setObjectName(QStringLiteral("capture.choose-folder"));
    m_showFolder = new QPushButton(QStringLiteral("Show in File Manager"), buttons);
    line->addWidget(m_chooseFolder, 0, Qt::AlignVCenter);
    line->addWidget(m_showFolder, 0, Qt::AlignVCenter);
    line->addStretch(1);
    column->addWidget(buttons, 0, Qt::AlignLeft);
    section->addRow(stack);

    // The activated signal comes from a user's choice and not from setCurrentIndex, so redrawing
    // the menu does not lead back here. The direct showFolders call redraws from the stored id
    // even if the setter announces no change.
    connect(m_folder, &QComboBox::activated, this, [this](int index) {
        m_preferences->setDefaultCaptureFolderID(m_folder->itemData(index).toString());
        showFolders();
    });
    // Nothing is redrawn here, because a new default reaches the page through
    // defaultCaptureFolderIDChanged.
    connect(m_chooseFolder, &QPushButton::clicked, this, [this] {
        // Cancelling the panel leaves the default as it was.
        if (m_capture)
            m_capture->chooseDestination();
    });
    connect(m_showFolder, &QPushButton::clicked, this, [this] {
        const QList<model::LibraryFolder> folders = m_capture ? m_capture->library().folders() : QList<model::LibraryFolder>();
        // The location is worked out at the click from the current default and folder list, so it
        // does not depend on what was true when the button was last drawn.
        const std::optional<QUrl> location = captureFolderLocation(m_preferences->defaultCaptureFolderID(), folders);
        if (location && m_context.revealInFileManager)
            m_context.revealInFileManager({*location});
    });
    // While the page is shown, the session follows every new default.
    connect(m_preferences, &Preferences::defaultCaptureFolderIDChanged, this, [this] {
        // The session's folder is set from here only on a change of the default; building the page
        // does not touch it.
        if (m_context.setSessionCaptureFolder)
            m_context.setSessionCaptureFolder(m_preferences->defaultCaptureFolderID());
        showFolders();
    });
    // The default id can stay the same while the list of folders changes, so the menu needs this
    // second trigger besides the preference signal.
    if (m_context.watchCaptureFolders)
        m_context.watchCaptureFolders(this, [this] { showFolders(); });
    showFolders();
}

// Rebuilds the whole menu from the stored default and the library's folders. Without a coordinator
// the folder list is empty, and the options come from the default id alone.
void CaptureSettings::showFolders()
{
    const QString defaultID = m_preferences->defaultCaptureFolderID();
    const QList<model::LibraryFolder> folders = m_capture ? m_capture->library().folders() : QList<model::LibraryFolder>();
    {
        // Clearing and refilling move the current index, so the box is kept quiet until the block
        // ends.
        const QSignalBlocker quiet(m_folder);
        m_folder->clear();
        // Folder names are shown as they are: the menu draws plain text.
        for (const CaptureFolderOption &option : captureFolderOptions(defaultID, folders))
            m_folder->addItem(option.title, option.value);
    }
    // The first item added to an empty box becomes current by itself. Without this call the menu
    // would show that first option whatever the stored default is.
    captureSelectData(m_folder, defaultID);
    // The button is present only when the default resolves to a location, which is the same test
    // its click handler makes.
    m_showFolder->setVisible(captureFolderLocation(defaultID, folders).has_value());
}

// Section 3: the image format.

void CaptureSettings::buildFormat(SettingsSection *section)
{
    auto *format = new SettingsPicker(QStringLiteral("Format"));
    m_format = format->control();
    // Each item carries the format's string form as data, which lets the handler and showFormat
    // match on the value and not on the visible title or position.
    for (const model::CaptureImageFormat option : model::allCaptureImageFormats)
        m_format->addItem(captureFormatTitle(option), model::toString(option));
    QWidget *formatRow = withSettingsIcon(format, QStringLiteral("photo"), NamedColor::blue);
    formatRow->setObjectName(QStringLiteral("capture.format"));
    section->addRow(formatRow);

    auto *quality = new SettingsPicker(QStringLiteral("JPG quality"));
    m_quality = quality->control();
    for (const model::CaptureJPGQuality option : model::allCaptureJPGQualities)
        m_quality->addItem(captureQualityTitle(option), model::toString(option));
    // This keeps the outer row with the icon, not just the picker, so hiding it with PNG removes
    // the whole line.
    m_qualityRow = withSettingsIcon(quality, QStringLiteral("slider.horizontal.3"), NamedColor::purple);
    m_qualityRow->setObjectName(QStringLiteral("capture.jpg-quality"));
    section->addRow(m_qualityRow);

    connect(m_format, &QComboBox::activated, this, [this](int index) {
        const QString value = m_format->itemData(index).toString();
        // Turns the item's string back into the enum by comparing it with each known format. If
        // none matches, nothing is stored and showFormat puts the menu back.
        for (const model::CaptureImageFormat option : model::allCaptureImageFormats)
            if (model::toString(option) == value)
                m_preferences->setCaptureImageFormat(option);
        showFormat();
    });
    connect(m_quality, &QComboBox::activated, this, [this](int index) {
        const QString value = m_quality->itemData(index).toString();
        for (const model::CaptureJPGQuality option : model::allCaptureJPGQualities)
            if (model::toString(option) == value)
                m_preferences->setCaptureJPGQuality(option);
        showFormat();
    });
    connect(m_preferences, &Preferences::captureImageFormatChanged, this, &CaptureSettings::showFormat);
    connect(m_preferences, &Preferences::captureJPGQualityChanged, this, &CaptureSettings::showFormat);
    showFormat();
}

// Selects both stored values each time, even when the quality row is hidden. Going from JPG to PNG
// and back therefore brings the row back with the quality chosen before.
void CaptureSettings::showFormat()
{
    const model::CaptureImageFormat format = m_preferences->captureImageFormat();
    captureSelectData(m_format, model::toString(format));
    captureSelectData(m_quality, model::toString(m_preferences->captureJPGQuality()));
    // Left off with PNG rather than disabled; the stored quality stays.
    setSettingsRowShown(m_qualityRow, format == model::CaptureImageFormat::jpg);
}

// Section 5: the screenshot fallback of each browser.

void CaptureSettings::buildFallback(SettingsSection *section)
{
    // The box parameter is a reference to a pointer, so each call fills in the member the handlers
    // below use. The lambda captures by reference and must not outlive this function.
    const auto picker = [&](const QString &title, const QString &id, QComboBox *&box) {
        auto *row = new SettingsPicker(title);
        box = row->control();
        for (const preferences::ScreenshotFallbackMode mode : preferences::allScreenshotFallbackModes)
            box->addItem(screenshotFallbackTitle(mode), preferences::toString(mode));
        QWidget *badged = withSettingsIcon(row, QStringLiteral("camera.viewfinder"), NamedColor::orange);
        badged->setObjectName(id);
        section->addRow(badged);
    };
    picker(QStringLiteral("Chrome"), QStringLiteral("capture.chrome-fallback"), m_chromeFallback);
    picker(QStringLiteral("Safari"), QStringLiteral("capture.safari-fallback"), m_safariFallback);

    // A choice goes through the coordinator, which stores it and tells the extensions.
    connect(m_chromeFallback, &QComboBox::activated, this, [this](int index) {
        const auto mode = preferences::screenshotFallbackModeFromString(m_chromeFallback->itemData(index).toString());
        if (mode && m_capture)
            m_capture->setChromeFallbackMode(*mode);
        // Without a coordinator the choice is not stored, and this call returns the menu to the
        // saved mode. The same holds for the other browser below.
        showFallback();
    });
    connect(m_safariFallback, &QComboBox::activated, this, [this](int index) {
        const auto mode = preferences::screenshotFallbackModeFromString(m_safariFallback->itemData(index).toString());
        if (mode && m_capture)
            m_capture->setSafariFallbackMode(*mode);
        showFallback();
    });
    connect(m_preferences, &Preferences::chromeScreenshotFallbackChanged, this, &CaptureSettings::showFallback);
    connect(m_preferences, &Preferences::screenshotFallbackChanged, this, &CaptureSettings::showFallback);
    showFallback();
}

// The preference without a browser in its name, screenshotFallback, is the Safari one. Swapping
// the two getters would compile and show each browser the other's mode.
void CaptureSettings::showFallback()
{
    captureSelectData(m_chromeFallback, preferences::toString(m_preferences->chromeScreenshotFallback()));
    captureSelectData(m_safariFallback, preferences::toString(m_preferences->screenshotFallback()));
}

// Section 6: the capture chord.

void CaptureSettings::buildShortcut(SettingsSection *section)
{
    // Kept because showShortcut later changes this section's footer, not only the row.
    m_shortcutSection = section;
    auto *row = new SettingsPreferenceRow(QStringLiteral("Capture Frame"));
    row->setObjectName(QStringLiteral("capture.shortcut"));
    m_shortcutText = new QLabel;
    // Plain text keeps a key label containing characters such as < from being read as markup.
    m_shortcutText->setTextFormat(Qt::PlainText);
    m_shortcutText->setForegroundRole(QPalette::PlaceholderText);
    m_manageShortcuts = new QPushButton(QStringLiteral("Manage Shortcuts…"));
    row->addContent(m_shortcutText);
    row->addContent(m_manageShortcuts);
    section->addRow(row);

    connect(m_manageShortcuts, &QPushButton::clicked, this, [this] {
        // The window builds the Shortcuts page on the switch; it then reveals the command.
        shortcuts::ShortcutStore *store = m_shortcuts;
        // The store pointer is copied to a local before this switch, so nothing after it reads a
        // member of this page. The reveal must follow the switch so that the Shortcuts page exists
        // to receive it.
        m_preferences->setSettingsPage(preferences::SettingsDestination::shortcuts);
        if (store)
            store->setRevealedCommand(preferences::ShortcutCommand::capture);
    });
    // The label is read again after a change to the stored shortcuts or to the layout revision, as
    // either signal leads to showShortcut.
    if (m_shortcuts) {
        connect(m_shortcuts, &shortcuts::ShortcutStore::archiveChanged, this, &CaptureSettings::showShortcut);
        connect(m_shortcuts, &shortcuts::ShortcutStore::layoutRevisionChanged, this, &CaptureSettings::showShortcut);
    }
    if (m_capture)
        connect(m_capture, &capture::CaptureCoordinator::shortcutUnavailableChanged, this,
                &CaptureSettings::showShortcut);
    showShortcut();
}

void CaptureSettings::showShortcut()
{
    m_shortcutText->setText(
        captureShortcutText(m_shortcuts ? m_shortcuts->label(preferences::ShortcutCommand::capture) : QString()));
    // This is false without a coordinator, which is also what keeps the cause lookup below from
    // dereferencing a null pointer.
    const bool unavailable = m_capture && m_capture->shortcutUnavailable();
    // The desktop's cause when it gave one, else the plain refusal.
    const std::optional<QString> cause = unavailable ? m_capture->shortcutUnavailableCause() : std::nullopt;
    m_shortcutSection->footer()->setText(
        cause.value_or(platform::desktopSentence(platform::DesktopSentence::captureShortcutUnavailable)));
    // The footer's text is set even when it stays hidden, so visibility alone decides whether the
    // user sees a refusal.
    m_shortcutSection->footer()->setVisible(unavailable);
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored, and do not start a new check. Only a showing made by the application does.
void CaptureSettings::showEvent(QShowEvent *event)
{
    SettingsPage::showEvent(event);
    // Every showing checks the connection again; the first row says "Checking…" meanwhile.
    if (!event->spontaneous() && m_capture) {
        // The returned value is deliberately unused. The outcome reaches the first row through the
        // checkingConnectionChanged and accessChanged connections made in buildConnection.
        auto checking = m_capture->refreshAccess();
        Q_UNUSED(checking);
    }
}

} // namespace settings::ui
