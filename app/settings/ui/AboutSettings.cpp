/*
 * Builds the About page once, in the constructor, from the version and bridge configuration of a
 * bundle and from the capture coordinator. The version text is kept in a member because the Copy
 * button needs it later; the configuration is used only while the rows are built, so links do not
 * change afterwards. After construction two things still move: a click on Copy, and the
 * diagnostics message, which the coordinator announces by signal and showDiagnosticsMessage reads
 * back.
 */
#include "app/settings/ui/AboutSettings.h"

#include "app/capture/CaptureCoordinator.h"
#include "app/feedback/ui/FeedbackButton.h"
#include "app/settings/GeneralSettingsRules.h"
#include "app/settings/ui/SettingsWebLink.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/PlainText.h"
#include "platform/Bundle.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace settings::ui {
namespace {

// Sizes are given on a scale where the application font counts as 13 points, so the page follows
// the user's font size. With an application font of 10 points, 17 becomes 10 * 17 / 13, about
// 13.1.
QFont aboutFont(const QWidget *widget, double points, QFont::Weight weight = QFont::Normal)
{
    QFont font = widget->font();
    font.setPointSizeF(QApplication::font().pointSizeF() * points / 13);
    font.setWeight(weight);
    return font;
}

// Plain text is set explicitly because QLabel otherwise guesses, and would render a text that
// looks like markup as rich text.
QLabel *aboutLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *aboutSecondary(const QString &text, double points, QWidget *parent = nullptr)
{
    QLabel *label = aboutLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(aboutFont(label, points));
    // A palette role instead of a fixed colour, so the dimmed text follows the palette when the
    // theme changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

const std::optional<bridge::BridgeConfiguration> &AboutSettings::bundledConfiguration()
{
    // Initialised on the first call and kept for the process, including an empty result: if no
    // bundle or configuration is found then, later calls do not look again.
    static const std::optional<bridge::BridgeConfiguration> configuration = [] {
        const auto &bundle = platform::Bundle::main();
        return bundle ? readBridgeConfiguration(*bundle) : std::nullopt;
    }();
    return configuration;
}

AboutSettings::AboutSettings(SettingsContext &context, QWidget *parent)
    : SettingsPage(parent)
    , m_capture(context.capture)
{
    const auto &main = platform::Bundle::main();
    // A bundle from the context takes precedence over the running one, and null means that neither
    // exists. The pointer does not outlive the constructor; what is needed later is copied into
    // m_version.
    const platform::Bundle *bundle = context.bundle ? context.bundle : (main ? &*main : nullptr);
    m_version = aboutVersionText(bundle);
    // A bundle given by the caller is read anew; the running one once per process.
    const std::optional<bridge::BridgeConfiguration> configuration =
        context.bundle ? readBridgeConfiguration(*context.bundle) : bundledConfiguration();

    // Identity and version.
    SettingsSection *identity = addSection();
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("about.header"));
    auto *stack = new QVBoxLayout(header);
    stack->setContentsMargins(0, 12, 0, 12);
    stack->setSpacing(8);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("about.icon"));
    icon->setFixedSize(72, 72);
    // QIcon may return a pixmap smaller than requested, so the label stretches it to fill the 72
    // points.
    icon->setScaledContents(true);
    // The pixel ratio asks for enough pixels for the screen: at a ratio of 2 that is 144 by 144
    // for the same 72 points.
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(72, 72), devicePixelRatioF()));
    kit::setAccessibilityHidden(icon, true);
    stack->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *name = aboutLabel(QStringLiteral("Quillmote"));
    name->setFont(aboutFont(name, 17, QFont::Bold));
    name->setAlignment(Qt::AlignHCenter);
    stack->addWidget(name);
    QLabel *tagline = aboutSecondary(QStringLiteral("A local home for the frames that inspire you."), 13);
    tagline->setAlignment(Qt::AlignHCenter);
    stack->addWidget(tagline);
    identity->addRow(header);

    auto *versionRow = new SettingsPreferenceRow(QStringLiteral("Version"));
    versionRow->setObjectName(QStringLiteral("about.version"));
    QLabel *version = aboutLabel(m_version);
    version->setObjectName(QStringLiteral("about.version.text"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    versionRow->addContent(version);
    m_copy = new QPushButton(QStringLiteral("Copy"));
    m_copy->setObjectName(QStringLiteral("about.version.copy"));
    // An explicit name tells screen readers what is copied, and it stays the same when the visible
    // text turns into "Copied".
    m_copy->setAccessibleName(QStringLiteral("Copy Quillmote version and build"));
    connect(m_copy, &QPushButton::clicked, this, &AboutSettings::copyVersion);
    versionRow->addContent(m_copy);
    identity->addRow(versionRow);

    // Resources.
    SettingsSection *resources = addSection(
        QStringLiteral("Resources"), aboutShowsResourcesFooter(configuration)
                                         ? QStringLiteral("Public resource links are not configured in this build.")
                                         : QString());
    auto *feedbackRow = new SettingsPreferenceRow(QStringLiteral("Feedback"));
    feedbackRow->setObjectName(QStringLiteral("about.feedback"));
    feedbackRow->addContent(
        new feedback::ui::FeedbackButton(feedback::FeedbackEntry::about, context.feedbackController, context.openFeedbackWindow));
    // Added before the links and without looking at the configuration, so feedback is offered even
    // in a build with no public links.
    resources->addRow(feedbackRow);
    for (const AboutResourceLink &link : aboutResourceLinks(configuration))
        resources->addRow(resourceRow(link));

    // Diagnostics.
    SettingsSection *diagnostics = addSection(
        QStringLiteral("Diagnostics"),
        QStringLiteral("Includes app and system versions, counts, and operation status. Excludes images, filenames, "
                       "folder paths, and source URLs. Nothing is sent automatically."));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_export = new QPushButton(QStringLiteral("Export Diagnostics…"));
    m_export->setObjectName(QStringLiteral("about.diagnostics"));
    // Decided once, here. The coordinator can still be destroyed while the page is open, which
    // clears the QPointer, so the click handler checks it again.
    m_export->setEnabled(m_capture != nullptr);
    connect(m_export, &QPushButton::clicked, this, [this] {
        if (m_capture)
            m_capture->exportDiagnostics();
    });
    column->addWidget(m_export, 0, Qt::AlignLeft);
    m_diagnostics = aboutSecondary(QString(), 12);
    m_diagnostics->setObjectName(QStringLiteral("about.diagnostics.message"));
    column->addWidget(m_diagnostics);
    diagnostics->addRow(content);
    if (m_capture)
        connect(m_capture, &capture::CaptureCoordinator::diagnosticsMessageChanged, this,
                &AboutSettings::showDiagnosticsMessage);
    // The signal reports later changes only, so a message that was set before the page opened has
    // to be fetched here. Without a coordinator this call hides the empty line.
    showDiagnosticsMessage();
}

// The row has no parent yet; the caller hands it to a section. The search target names the row
// and, with a suffix, its content, so it should stay unique among the links.
QWidget *AboutSettings::resourceRow(const AboutResourceLink &link)
{
    auto *row = new SettingsPreferenceRow(link.title);
    row->setObjectName(link.searchTarget);
    if (link.url) {
        auto *open = new SettingsLinkButton(QStringLiteral("Open Website"), *link.url);
        open->setObjectName(link.searchTarget + QStringLiteral(".link"));
        open->setAccessibleName(QStringLiteral("Open ") + link.title);
        row->addContent(open);
    } else {
        QLabel *none = aboutSecondary(QStringLiteral("Not available in this build"), 13);
        // Undoes the wrapping that aboutSecondary turns on, so the short note stays on one line
        // beside the title.
        none->setWordWrap(false);
        none->setObjectName(link.searchTarget + QStringLiteral(".unavailable"));
        row->addContent(none);
    }
    return row;
}

// Nothing sets m_copied back, so the button reads "Copied" for as long as the page exists, though
// further clicks copy again.
void AboutSettings::copyVersion()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(aboutCopiedText(m_version));
    m_copied = true;
    m_copy->setText(QStringLiteral("Copied"));
}

// Presence decides, not content: a message that is set but empty still shows the line, while no
// message hides it and frees its space in the layout.
void AboutSettings::showDiagnosticsMessage()
{
    const std::optional<QString> message = m_capture ? m_capture->diagnosticsMessage() : std::nullopt;
    m_diagnostics->setText(message.value_or(QString()));
    m_diagnostics->setVisible(message.has_value());
}

} // namespace settings::ui
