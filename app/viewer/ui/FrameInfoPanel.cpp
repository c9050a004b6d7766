#include "app/viewer/ui/FrameInfoPanel.h"

#include "app/preferences/ShortcutCommand.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/viewer/ui/InspectorBlocks.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace viewer::ui {

namespace {

QString addedText(const model::Date &added)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(added.unixSeconds() * 1000.0)).toLocalTime();
    const QLocale locale;
    return locale.toString(time.date(), QStringLiteral("d MMM yyyy")) + QLatin1Char(' ') +
           locale.toString(time.time(), QLocale::ShortFormat);
}

} // namespace

FrameInfoPanel::FrameInfoPanel(std::function<void()> onClose, QWidget *parent)
    : QScrollArea(parent), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("frameInfo"));
    setAccessibleName(QStringLiteral("Frame info"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    auto *content = new QWidget(this);
    content->setFont(inspectorCalloutFont(content->font()));
    m_stack = new QVBoxLayout(content);
    m_stack->setContentsMargins(20, 20, 20, 20);
    m_stack->setSpacing(18);
    m_header = new InspectorHeader(QStringLiteral("Info"), [this] {
        if (m_onClose)
            m_onClose();
    });
    m_stack->addWidget(m_header);

    addRow(QStringLiteral("Title"));
    m_sourceRow = addRow(QStringLiteral("Source"));
    addRow(QStringLiteral("Video position"));
    m_approximateNote = inspectorNote(QStringLiteral("The video time may not match the exact captured image."), content);
    m_stack->addWidget(m_approximateNote);
    addRow(QStringLiteral("Added"));
    addRow(QStringLiteral("Dimensions"));
    auto *fileRow = new QWidget(content);
    auto *fileLayout = new QHBoxLayout(fileRow);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileLayout->setSpacing(24);
    for (const QString &label : {QStringLiteral("Format"), QStringLiteral("File size")}) {
        auto *row = new InspectorRow(label, fileRow);
        m_rows.append(row);
        fileLayout->addWidget(row, 0, Qt::AlignTop);
    }
    fileLayout->addStretch();
    m_stack->addWidget(fileRow);
    addRow(QStringLiteral("Folder"));
    addRow(QStringLiteral("Filename"));
    addRow(QStringLiteral("Capture method"));
    m_screenshotNote =
        inspectorNote(QStringLiteral("Saved at the player’s displayed size; may include player controls."), content);
    m_stack->addWidget(m_screenshotNote);
    m_warning = inspectorNote(QString(), content);
    m_warning->setObjectName(QStringLiteral("metadataWarning"));
    m_stack->addWidget(m_warning);
    m_stack->addStretch();
    setWidget(content);
    refresh();
}

InspectorRow *FrameInfoPanel::addRow(const QString &label)
{
    auto *row = new InspectorRow(label, widget());
    m_rows.append(row);
    m_stack->addWidget(row);
    return row;
}

void FrameInfoPanel::setFrame(const model::FrameItem &frame, const std::optional<QString> &folderName)
{
    m_frame = frame;
    m_folderName = folderName;
    refresh();
    load();
}

void FrameInfoPanel::setMetadataActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    if (!active)
        m_read.stop();
    load();
}

void FrameInfoPanel::setReducedMotion(bool reduced)
{
    m_reducedMotion = reduced;
    for (InspectorRow *row : std::as_const(m_rows))
        row->value()->reducedMotion = reduced;
    m_header->title()->reducedMotion = reduced;
}

void FrameInfoPanel::setShortcuts(const shortcuts::ShortcutStore *store)
{
    m_shortcuts = store;
    refresh();
}

std::optional<FrameFileDetails> FrameInfoPanel::details() const
{
    if (!m_frame || m_loadedID != InspectorContent::readKey(*m_frame))
        return std::nullopt;
    return m_fileDetails;
}

void FrameInfoPanel::load()
{
    if (!m_frame || !m_active)
        return;
    const QString key = InspectorContent::readKey(*m_frame);
    if (m_loadedID == key && m_fileDetails)
        return;
    if (m_read.running() == key)
        return;
    m_fileDetails.reset();
    m_loadedID.reset();
    refresh();
    const QString path = m_frame->url.toLocalFile();
    m_read.start(
        key, [path](std::stop_token stop) { return FrameFileDetails::read(path, stop); },
        [this](const QString &readKey, std::optional<FrameFileDetails> result) {
            m_fileDetails = std::move(result);
            m_loadedID = readKey;
            refresh();
            Q_EMIT detailsChanged();
        });
}

QString FrameInfoPanel::valueOf(const QString &label) const
{
    for (const InspectorRow *row : m_rows)
        if (row->label()->text() == label)
            return row->value()->value();
    return {};
}

bool FrameInfoPanel::rowShown(const QString &label) const
{
    for (const InspectorRow *row : m_rows)
        if (row->label()->text() == label)
            return !row->isHidden();
    return false;
}

void FrameInfoPanel::refresh()
{
    const auto set = [this](const QString &label, const QString &value, std::optional<double> number = std::nullopt) {
        for (InspectorRow *row : std::as_const(m_rows))
            if (row->label()->text() == label)
                row->value()->setValue(value, number);
    };
    const auto show = [this](const QString &label, bool shown) {
        for (InspectorRow *row : std::as_const(m_rows))
            if (row->label()->text() == label)
                row->setVisible(shown);
    };
    if (!m_frame) {
        setEnabled(false);
        return;
    }
    setEnabled(true);
    const model::FrameItem &frame = *m_frame;
    set(QStringLiteral("Title"), frame.title);
    set(QStringLiteral("Source"), frame.sourceURL ? frame.sourceURL->toQUrl().toString() : QStringLiteral("Not saved"));
    // Only web addresses get the link; it opens the playback address when there is one.
    const QString scheme = frame.sourceURL ? frame.sourceURL->toQUrl().scheme().toLower() : QString();
    showSourceLink(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    set(QStringLiteral("Video position"), InspectorContent::videoPosition(frame), frame.timelineSeconds().value_or(0));
    m_approximateNote->setVisible(InspectorContent::approximateTime(frame));
    set(QStringLiteral("Added"), addedText(frame.added));
    set(QStringLiteral("Dimensions"), InspectorContent::dimensions(frame), double(frame.pixelWidth) * double(frame.pixelHeight));
    const std::optional<FrameFileDetails> facts = details();
    set(QStringLiteral("Format"), facts ? facts->format : QStringLiteral("Unavailable"));
    set(QStringLiteral("File size"), facts ? facts->size : QStringLiteral("Unavailable"),
        facts && facts->bytes ? double(*facts->bytes) : 0.0);
    show(QStringLiteral("Folder"), m_folderName.has_value());
    set(QStringLiteral("Folder"), m_folderName.value_or(QString()));
    set(QStringLiteral("Filename"), QFileInfo(frame.url.toLocalFile()).fileName());
    set(QStringLiteral("Capture method"), InspectorContent::captureMethod(frame));
    m_screenshotNote->setVisible(frame.provenance && frame.provenance->captureMethod == QLatin1String("screenshot"));
    m_warning->setVisible(frame.metadataWarning.has_value());
    m_warning->setText(frame.metadataWarning ? QStringLiteral("⚠ ") + *frame.metadataWarning : QString());
}

// The link exists only while it applies: a hidden widget would stay in the
// accessibility tree.
void FrameInfoPanel::showSourceLink(bool shown)
{
    if (!shown) {
        if (m_sourceLink) {
            m_sourceLink->hide();
            m_sourceLink->deleteLater(); // it may be the sender of the click being handled
            m_sourceLink = nullptr;
        }
        return;
    }
    if (!m_sourceLink) {
        m_sourceLink = new QLabel(m_sourceRow);
        m_sourceLink->setObjectName(QStringLiteral("openSource"));
        m_sourceLink->setTextFormat(Qt::RichText);
        m_sourceLink->setText(QStringLiteral("<a href=\"#\">Open source</a>"));
        m_sourceLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        connect(m_sourceLink, &QLabel::linkActivated, this, [this] {
            if (!m_frame)
                return;
            if (const auto link = InspectorContent::sourceLink(*m_frame)) {
                if (openLink)
                    openLink(*link);
                else
                    QDesktopServices::openUrl(*link);
            }
        });
        m_sourceRow->column()->addWidget(m_sourceLink);
        if (!m_reducedMotion && isVisible())
            inspectorFadeIn(m_sourceLink);
    }
    m_sourceLink->setToolTip(m_shortcuts ? m_shortcuts->hint(preferences::ShortcutCommand::source, QStringLiteral("Open Source"))
                                         : QStringLiteral("Open Source"));
}

void FrameInfoPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_onClose)
            m_onClose();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

} // namespace viewer::ui
