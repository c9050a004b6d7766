/*
 * Keeps the page's widgets in step with three sources: a shared cache measurement, the preferences
 * and the capture coordinator. A measurement loop runs while the page is shown, and each new
 * summary passes through summaryChanged into updateState, which alone decides what is enabled and
 * which status line shows. Clearing and rebuilding go from a confirmation box to run, which hands
 * a coroutine to the coordinator, so progress and errors come back through its signals rather than
 * as return values. The coordinator, preferences and session are held by guarded pointers and may
 * be absent, in which case the parts that need them stay idle.
 */
#include "app/settings/ui/CacheSettings.h"

#include "app/settings/ui/CacheStorageOverview.h"
#include "app/settings/ui/SettingsReveal.h"

#include "app/capture/CaptureCoordinator.h"
#include "app/images/ImagePipeline.h"
#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/PlainText.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>
#include <stdexcept>

namespace settings::ui {
namespace {

// Makes a small wrapping label for explanations. Its size is 12/13 of the application font, so a
// 13 pt font gives 12 pt and a larger desktop font scales it in proportion. The size is read once,
// when the label is made.
QLabel *cacheSettingsNote(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // By default QLabel guesses from the content whether it is rich text; fixing the format keeps
    // any markup characters literal.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(QApplication::font().pointSizeF() * 12 / 13);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel *cacheSettingsValue(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The user's caches, with "Indexed frames" of the folders the library shows.
images::CacheUsageState::Measure libraryMeasurement(library::LibrarySession *session)
{
    // The guarded pointer lets this function outlive the session. With the session gone or never
    // given, folders stays empty as an optional, which differs from a session that has an empty
    // list of folders.
    return [library = QPointer<library::LibrarySession>(session)] {
        std::optional<QStringList> folders;
        if (library)
            folders = library->indexedFolderIDs();
        return images::CacheUsageState::standardMeasurement(std::move(folders));
    };
}

} // namespace

// Widgets are created first, signals connected next and the state filled in last. The widget
// pointers have no initial value, so nothing that leads to updateState or setMaintenanceExpanded
// may run before the widgets exist.
CacheSettings::CacheSettings(SettingsContext &context, QWidget *parent)
    : SettingsPage(parent)
    , m_capture(context.capture)
    , m_preferences(context.preferences)
    , m_session(context.session)
    , m_configure(context.configureCacheAllowance)
    , m_clearCache(context.clearThumbnailCache)
    , m_measurement(std::make_shared<images::CacheUsageState>(
          context.measureCache ? context.measureCache : libraryMeasurement(context.session)))
{
    // The fallbacks have to be in place before the loop is made, because it is given m_configure.
    // They capture nothing of the page, so a copy stays usable after the page is gone.
    if (!m_configure)
        m_configure = [](QString limit) { return images::ImagePipeline::shared().configureDiskAllowance(limit); };
    if (!m_clearCache)
        m_clearCache = [] { return images::ImagePipeline::shared().clearThumbnailCache(); };
    // The predicate tells the loop whether a storage operation is running. It captures the guarded
    // pointer instead of the page, so a missing or destroyed coordinator simply reads as no
    // operation.
    m_loop = std::make_unique<CacheMeasurementLoop>(
        m_measurement, m_configure,
        [capture = m_capture] { return capture && capture->storageOperation().has_value(); },
        context.cacheMeasureInterval);

    // 1. The overview.
    SettingsSection *usage = addSection({}, CacheSettingsText::footer);
    m_overview = new CacheStorageOverview;
    m_overview->setObjectName(QStringLiteral("storage.overview"));
    usage->addRow(m_overview);

    // 2. Cache management.
    SettingsSection *management = addSection(QStringLiteral("Cache management"));
    auto *allowanceStack = new QWidget;
    auto *stack = new QVBoxLayout(allowanceStack);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto *picker = new SettingsPicker(QStringLiteral("Cache allowance"));
    m_allowance = picker->control();
    // The items come straight from cacheAllowanceOptions, so an index in the box is also an index
    // in that list. The conversions in both directions below depend on this.
    m_allowance->addItems(cacheAllowanceOptions());
    QWidget *allowanceRow = withSettingsIcon(picker, QStringLiteral("internaldrive.fill"), preferences::NamedColor::orange);
    allowanceRow->setObjectName(QStringLiteral("storage.allowance"));
    stack->addWidget(allowanceRow);
    m_explanation = cacheSettingsNote(allowanceStack);
    stack->addWidget(m_explanation);
    management->addRow(allowanceStack);

    auto *clearRow = new QWidget;
    auto *clearLayout = new QVBoxLayout(clearRow);
    clearLayout->setContentsMargins(0, 0, 0, 0);
    clearLayout->setSpacing(8);
    m_clear = new QPushButton(QStringLiteral("Clear Thumbnails…"));
    m_clear->setObjectName(QStringLiteral("storage.clear"));
    clearLayout->addWidget(m_clear, 0, Qt::AlignLeft);
    // The progress row and the completion note share the space under the button. updateState shows
    // at most one of them, since a status line has a single kind.
    m_progressRow = new QWidget(clearRow);
    auto *progress = new QHBoxLayout(m_progressRow);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    progress->addWidget(new SettingsProgressIndicator(m_progressRow));
    m_progressTitle = new QLabel(m_progressRow);
    m_progressTitle->setTextFormat(Qt::PlainText);
    progress->addWidget(m_progressTitle, 1);
    clearLayout->addWidget(m_progressRow);
    m_completion = cacheSettingsNote(clearRow);
    clearLayout->addWidget(m_completion);
    management->addRow(clearRow);

    // 3. Advanced maintenance.
    SettingsSection *maintenance = addSection();
    auto *group = new QWidget;
    // applySearchRequest compares a request's target with this same string to open the group.
    group->setObjectName(QStringLiteral("storage.maintenance"));
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(0);
    m_maintenanceToggle = new QToolButton(group);
    m_maintenanceToggle->setText(QStringLiteral("Advanced maintenance"));
    m_maintenanceToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_maintenanceToggle->setAutoRaise(true);
    m_maintenanceToggle->setArrowType(Qt::RightArrow);
    groupLayout->addWidget(m_maintenanceToggle, 0, Qt::AlignLeft);
    m_maintenanceContent = new QWidget(group);
    auto *content = new QVBoxLayout(m_maintenanceContent);
    content->setContentsMargins(0, 10, 0, 10);
    content->setSpacing(12);
    auto *frames = new SettingsPreferenceRow(QStringLiteral("Indexed frames"));
    m_indexedFrames = cacheSettingsValue(frames);
    frames->addContent(m_indexedFrames);
    content->addWidget(frames);
    auto *scan = new SettingsPreferenceRow(QStringLiteral("Last completed scan"));
    m_lastScan = cacheSettingsValue(scan);
    scan->addContent(m_lastScan);
    content->addWidget(scan);
    m_rebuild = new QPushButton(QStringLiteral("Rebuild Library Index…"), m_maintenanceContent);
    m_rebuild->setObjectName(QStringLiteral("storage.rebuild"));
    content->addWidget(m_rebuild, 0, Qt::AlignLeft);
    m_rebuildNote = cacheSettingsNote(m_maintenanceContent);
    m_rebuildNote->setText(CacheSettingsText::rebuildNote);
    content->addWidget(m_rebuildNote);
    groupLayout->addWidget(m_maintenanceContent);
    // Matches the initial false of m_maintenanceExpanded and the right-pointing arrow. From here
    // on setMaintenanceExpanded changes all three together.
    m_maintenanceContent->hide();
    maintenance->addRow(group);

    connect(m_maintenanceToggle, &QToolButton::clicked, this, [this] { setMaintenanceExpanded(!m_maintenanceExpanded); });
    // A click only opens the question; the member function passed last runs once its verb button
    // is pressed. Clearing is marked destructive and rebuilding is not, which sets the role of
    // that button.
    connect(m_clear, &QPushButton::clicked, this, [this] {
        confirm(CacheSettingsText::clearTitle, CacheSettingsText::clearMessage, QStringLiteral("Clear Thumbnails"), true,
                &CacheSettings::clearThumbnails);
    });
    connect(m_rebuild, &QPushButton::clicked, this, [this] {
        confirm(CacheSettingsText::rebuildTitle, CacheSettingsText::rebuildMessage,
                QStringLiteral("Rebuild Library Index"), false, &CacheSettings::rebuildIndex);
    });
    // The page is the receiver, so the connection ends with it even if another holder keeps the
    // measurement alive.
    connect(m_measurement.get(), &images::CacheUsageState::summaryChanged, this, &CacheSettings::summaryChanged);

    if (m_preferences) {
        // A stored limit that is not among the options gives index -1, which leaves the box
        // without a selection.
        m_allowance->setCurrentIndex(int(cacheAllowanceOptions().indexOf(cacheLimit())));
        // activated is sent for a user's choice but not for setCurrentIndex, so the update from
        // cacheLimitChanged below does not write the preference again.
        connect(m_allowance, &QComboBox::activated, this, [this](int index) {
            if (index >= 0 && m_preferences)
                m_preferences->setCacheLimit(cacheAllowanceOptions().value(index));
        });
        // The box, explanation and loop follow the preference rather than the box itself, so a
        // limit changed elsewhere has the same effect as one picked here.
        connect(m_preferences, &preferences::Preferences::cacheLimitChanged, this, [this] {
            m_allowance->setCurrentIndex(int(cacheAllowanceOptions().indexOf(cacheLimit())));
            updateState();
            // The task is keyed by the allowance: a change starts it afresh.
            if (m_loop->running())
                m_loop->start(cacheLimit());
        });
    }
    if (m_capture) {
        // One loop can connect these signals because they share a type; a signal with different
        // parameters would need a connect of its own. updateState reads the current values itself,
        // so it takes nothing from them.
        for (auto signal : {&capture::CaptureCoordinator::storageOperationChanged,
                            &capture::CaptureCoordinator::storageCompletionChanged})
            connect(m_capture, signal, this, &CacheSettings::updateState);
        connect(m_capture, &capture::CaptureCoordinator::storageErrorChanged, this, &CacheSettings::showFailure);
    }
    if (m_session) {
        for (auto signal : {&library::LibrarySession::restoringConnectionsChanged,
                            &library::LibrarySession::indexingFoldersChanged,
                            &library::LibrarySession::fileOperationBusyChanged})
            connect(m_session, signal, this, &CacheSettings::updateState);
    }
    // Later requests arrive through the reveal object, while one already waiting when the page is
    // made is applied directly below.
    if (context.reveal)
        connect(context.reveal, &SettingsReveal::revealing, this, &CacheSettings::applySearchRequest);
    if (context.searchRequest)
        applySearchRequest(*context.searchRequest);
    // Shows whatever the sources hold now, so an operation or error that began before this page
    // existed appears at once.
    summaryChanged();
    showFailure();
}

// By the time the base class hides a page destroyed while visible, hideEvent no longer reaches
// this class, so the loop is stopped here too.
CacheSettings::~CacheSettings()
{
    m_loop->stop();
}

// The fallback gives the loop and the explanation a limit to work with when there are no
// preferences or they have been destroyed.
QString CacheSettings::cacheLimit() const
{
    return m_preferences ? m_preferences->cacheLimit() : QStringLiteral("3 GB");
}

QString CacheSettings::automaticExplanation() const
{
    return automaticAllowanceExplanation(m_measurement->summary());
}

// Starts measuring with the limit that applies at this moment. A repeated show event leaves a
// running loop alone instead of beginning its work again.
void CacheSettings::showEvent(QShowEvent *event)
{
    SettingsPage::showEvent(event);
    if (!m_loop->running())
        m_loop->start(cacheLimit());
}

// Ends measuring while the page is out of sight. The next showEvent reads the limit anew, which is
// why a limit changed meanwhile need not start the stopped loop.
void CacheSettings::hideEvent(QHideEvent *event)
{
    SettingsPage::hideEvent(event);
    m_loop->stop();
}

// Opens the group but never closes it. The rebuild button lies inside the collapsible content, so
// a request for it would otherwise point at a hidden widget.
void CacheSettings::applySearchRequest(const SettingsSearchRequest &request)
{
    if (request.targetID == QLatin1String("storage.maintenance") || request.targetID == QLatin1String("storage.rebuild"))
        setMaintenanceExpanded(true);
}

void CacheSettings::setMaintenanceExpanded(bool expanded)
{
    m_maintenanceExpanded = expanded;
    m_maintenanceToggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    m_maintenanceContent->setVisible(expanded);
}

// Runs for each summary change and once from the constructor. The allowance explanation and the
// summary belong together, so the method ends in updateState.
void CacheSettings::summaryChanged()
{
    const auto &summary = m_measurement->summary();
    m_overview->setSummary(summary);
    m_indexedFrames->setText(indexedFramesText(summary));
    m_lastScan->setText(lastScanText(summary));
    updateState();
}

// Works everything out from the current sources instead of tracking what changed, so it can be
// called by any signal, repeatedly and in any order. A missing coordinator or session leaves its
// flags at the defaults of CacheSettingsState.
void CacheSettings::updateState()
{
    m_explanation->setText(cacheAllowanceExplanation(cacheLimit(), m_measurement->summary()));
    CacheSettingsState state;
    if (m_capture)
        state.operationRunning = m_capture->storageOperation().has_value();
    if (m_session) {
        state.restoringConnections = m_session->restoringConnections();
        state.indexing = !m_session->indexingFolders().isEmpty();
        state.fileOperationBusy = m_session->fileOperationBusy();
    }
    m_clear->setEnabled(state.clearEnabled());
    m_rebuild->setEnabled(state.rebuildEnabled());
    m_rebuildNote->setVisible(state.rebuildNoteShown());
    // A progress status shows the row and empties the note, a completion does the reverse, and a
    // status of neither kind hides both.
    const CacheStatusLine status = m_capture
        ? CacheStatusLine::of(m_capture->storageOperation(), m_capture->storageCompletion())
        : CacheStatusLine{};
    m_progressRow->setVisible(status.kind == CacheStatusLine::Kind::progress);
    m_progressTitle->setText(status.kind == CacheStatusLine::Kind::progress ? status.text : QString());
    // The spinner hides itself from accessibility, so the row carries the title as its name.
    m_progressRow->setAccessibleName(m_progressTitle->text());
    m_completion->setVisible(status.kind == CacheStatusLine::Kind::completion);
    m_completion->setText(status.kind == CacheStatusLine::Kind::completion ? status.text : QString());
}

// Returns at once, because the box is opened and not executed. The action runs later and only if
// the verb button was pressed; Cancel, Escape or closing the box runs nothing.
void CacheSettings::confirm(const QString &title, const QString &message, const QString &verb, bool destructive,
                            void (CacheSettings::*action)())
{
    // Keeps at most one question open. Closing a box also deletes it, and the guarded pointer then
    // becomes null by itself.
    if (m_confirmation)
        m_confirmation->close();
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton *verbButton =
        box->addButton(kit::menuText(verb), destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    // With Cancel as the default, pressing Return straight away does not start the operation.
    box->setDefaultButton(qobject_cast<QPushButton *>(box->button(QMessageBox::Cancel)));
    kit::showPlainText(*box);
    connect(box, &QMessageBox::buttonClicked, this, [this, verbButton, action](QAbstractButton *clicked) {
        if (clicked == verbButton)
            (this->*action)();
    });
    m_confirmation = box;
    box->open();
}

// The lambda carries a copy of the function rather than the page, so the operation can go on after
// the page has closed.
void CacheSettings::clearThumbnails()
{
    run(CacheSettingsText::clearProgress, [clear = m_clearCache]() -> QCoro::Task<QString> {
        // A coroutine lambda's captures live in the lambda object, not in the coroutine. The local
        // copy is made before the first suspension, so it stays valid even if the lambda is
        // destroyed while the task waits.
        const std::function<QCoro::Task<std::error_code>()> clearing = clear;
        auto running = clearing();
        // The task's result is the completion text, so a failure has to leave as an exception. An
        // error whose message is "Permission denied" becomes "The thumbnail cache could not be
        // cleared: Permission denied."
        const std::error_code error = co_await running;
        if (error)
            throw std::runtime_error(
                QStringLiteral("The thumbnail cache could not be cleared: %1.").arg(QString::fromStdString(error.message()))
                    .toStdString());
        co_return CacheSettingsText::cleared;
    });
}

// The guarded session is copied into a local for the same reason as in clearThumbnails. A missing
// session is not treated as an error: the task finishes normally with a sentence saying there is
// nothing to rebuild.
void CacheSettings::rebuildIndex()
{
    run(CacheSettingsText::rebuildProgress, [session = m_session]() -> QCoro::Task<QString> {
        const QPointer<library::LibrarySession> library = session;
        if (!library)
            co_return QStringLiteral("No connected folders to rebuild.");
        auto rebuilding = library->rebuildIndexesWithFeedback();
        const QString text = co_await rebuilding;
        co_return text;
    });
}

// Does nothing without a coordinator, since that is where the operation's progress and result are
// kept.
void CacheSettings::run(const QString &title, std::function<QCoro::Task<QString>()> action)
{
    if (!m_capture)
        return;
    runCacheStorageOperation(*m_capture, m_measurement, title, std::move(action));
}

// Brings the alert in line with the coordinator's error: no error closes an open alert, a new text
// replaces the one shown, and only an error without an alert opens a box. Alerts therefore never
// pile up.
void CacheSettings::showFailure()
{
    if (!m_capture || !m_capture->storageError()) {
        if (m_failure)
            m_failure->close();
        return;
    }
    if (m_failure) {
        m_failure->setInformativeText(*m_capture->storageError());
        return;
    }
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(CacheSettingsText::failureTitle);
    box->setText(CacheSettingsText::failureTitle);
    box->setInformativeText(*m_capture->storageError());
    box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    kit::showPlainText(*box);
    // "OK" or any other way of closing it clears the error.
    connect(box, &QMessageBox::finished, this, [capture = m_capture] {
        if (capture)
            capture->clearStorageError();
    });
    m_failure = box;
    box->open();
}

} // namespace settings::ui
