/*
 * Shows the copies of one capture side by side in a window-modal dialog, with a column per copy,
 * and tells whether their image files differ. The session's list of copies drives refresh, which
 * rebuilds the columns and restarts the digest run when the run key changes; the digests then flow
 * through updateLabels into each column's rows. Which capture is compared lives in the session:
 * follow opens and closes sheets as that id changes, and both closing a sheet and pressing Inspect
 * clear it.
 */
#include "app/viewer/ui/CopiesSheet.h"

#include "app/images/ImagePipeline.h"
#include "app/library/LibrarySession.h"
#include "app/window/FileManagerReveal.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace viewer::ui {

namespace {

// The format is set before the text because a QLabel by default guesses whether its text is rich,
// and a file name containing markup would be rendered instead of shown literally.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// A font sized in pixels reports a point size of -1, so it keeps its size and takes just the
// weight. Otherwise the factor applies: 10 pt at 0.85 gives 8.5 pt.
QFont scaled(QFont font, double factor, bool bold = false)
{
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

} // namespace

CopiesColumn::CopiesColumn(const model::FrameItem &copy, library::LibrarySession &session, QWidget *parent)
    : QWidget(parent), m_copy(copy), m_session(session)
{
    setObjectName(QStringLiteral("copyColumn"));
    setFixedWidth(columnWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_preview = new QLabel(this);
    m_preview->setFixedSize(columnWidth, previewHeight);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setAutoFillBackground(true);
    m_preview->setBackgroundRole(QPalette::AlternateBase);
    m_preview->setText(QStringLiteral("🖼"));
    m_preview->setFont(scaled(m_preview->font(), 2.4));
    m_preview->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_preview);
    auto *name = plainLabel(QFileInfo(copy.url.toLocalFile()).fileName(), this);
    name->setFont(scaled(name->font(), 1.0, true));
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name->setWordWrap(true);
    layout->addWidget(name);
    m_rows = new QWidget(this);
    auto *rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    layout->addWidget(m_rows);
    // Placeholder rows until the sheet hands in a label through setComparison.
    fillRows(QStringLiteral("Not compared"));

    auto *buttons = new QHBoxLayout;
    m_reveal = new QPushButton(QStringLiteral("Reveal"), this);
    m_favorite = new QPushButton(copy.isFavorite ? QStringLiteral("Unfavorite") : QStringLiteral("Favorite"), this);
    // The same condition is evaluated again whenever the session's busy state changes. The
    // button's text is not: a changed favorite reaches it when the sheet rebuilds the column from
    // the new item.
    m_favorite->setEnabled(!session.fileOperationBusy() && !copy.metadataWarning);
    m_inspect = new QPushButton(QStringLiteral("Inspect"), this);
    for (QPushButton *button : {m_reveal, m_favorite, m_inspect}) {
        // Push buttons inside a dialog are auto-default, so a focused one would take over the
        // Return key from Done.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();

    // The hook is looked up at click time, since the sheet assigns it after construction. Without
    // one, the request object has no parent and deletes itself when finished, so it doesn't depend
    // on the column staying alive.
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        const QUrl url = m_copy.url.toQUrl();
        if (reveal) {
            reveal(url);
            return;
        }
        auto *request = new window::FileManagerReveal();
        connect(request, &window::FileManagerReveal::finished, request, &QObject::deleteLater);
        request->reveal({url});
    });
    connect(m_favorite, &QPushButton::clicked, this, [this] { m_session.favorite({m_copy.id}, undoManager()); });
    connect(m_inspect, &QPushButton::clicked, this, [this] {
        // Clearing the comparison id can close the sheet that owns this column, so the id and the
        // session are taken into locals first and nothing after openPreview reads a member.
        const QString id = m_copy.id;
        library::LibrarySession &session = m_session;
        session.openPreview(id);
        session.setComparisonCaptureID(std::nullopt);
    });
    connect(&session, &library::LibrarySession::fileOperationBusyChanged, this,
            [this] { m_favorite->setEnabled(!m_session.fileOperationBusy() && !m_copy.metadataWarning); });
}

// Replaces all rows. Deleting a layout item leaves its widget alive, so the widget is deleted
// first and the item after it.
void CopiesColumn::fillRows(const QString &comparison)
{
    QLayout *rows = m_rows->layout();
    while (QLayoutItem *item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const CopiesComparison::Row &row : CopiesComparison::rows(m_copy, comparison)) {
        auto *cell = new QWidget(m_rows);
        // The row's label doubles as the object name by which valueOf finds the cell, so changing
        // a label also changes its lookup key.
        cell->setObjectName(row.label);
        auto *stack = new QVBoxLayout(cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(2);
        auto *label = plainLabel(row.label, cell);
        label->setFont(scaled(label->font(), 0.85));
        label->setForegroundRole(QPalette::PlaceholderText);
        auto *value = plainLabel(row.value, cell);
        value->setObjectName(QStringLiteral("value"));
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(label);
        stack->addWidget(value);
        rows->addWidget(cell);
    }
}

// Rebuilds the rows only if the shown text differs, so repeated digest signals neither recreate
// the labels nor drop a text selection the user has made.
void CopiesColumn::setComparison(const QString &label)
{
    if (valueOf(QStringLiteral("Image comparison")) != label)
        fillRows(label);
}

// Looks among the direct children for the cell, then for its value label; an unknown label gives
// an empty string.
QString CopiesColumn::valueOf(const QString &label) const
{
    if (const QWidget *cell = m_rows->findChild<QWidget *>(label, Qt::FindDirectChildrenOnly))
        if (const auto *value = cell->findChild<QLabel *>(QStringLiteral("value")))
            return value->text();
    return {};
}

void CopiesColumn::loadPreview()
{
    images::ImagePipeline &images = pipeline ? *pipeline : images::ImagePipeline::shared();
    // The image arrives later, when the column may have been deleted by a refresh; the guarded
    // pointer and the path-plus-revision id let such a result be dropped. A missing or null image
    // leaves the placeholder glyph in place.
    QPointer<CopiesColumn> self(this);
    const QString requestID = m_copy.url.toLocalFile() + QLatin1Char('#') + m_copy.imageRevision;
    auto task = images.image(m_copy.url.toQUrl(), 560);
    QCoro::connect(std::move(task), this, [self, requestID](std::optional<QImage> image) {
        if (!self || requestID != self->m_copy.url.toLocalFile() + QLatin1Char('#') + self->m_copy.imageRevision)
            return;
        if (image && !image->isNull()) {
            self->m_preview->setPixmap(QPixmap::fromImage(image->scaled(
                QSize(columnWidth, previewHeight) * self->devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            self->m_previewLoaded = true;
        }
    });
}

CopiesSheet::CopiesSheet(library::LibrarySession &session, const QString &captureID, QWidget *parent)
    : QDialog(parent), m_session(session), m_captureID(captureID)
{
    setObjectName(QStringLiteral("copiesSheet"));
    setWindowTitle(QStringLiteral("Copies of this capture"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(minimumSheetSize);
    resize(idealSheetSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto *title = plainLabel(QStringLiteral("Copies of this capture"), this);
    title->setFont(scaled(title->font(), 1.4, true));
    m_subtitle = plainLabel(QString(), this);
    m_subtitle->setObjectName(QStringLiteral("copiesSubtitle"));
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles);
    header->addStretch();
    auto *done = new QPushButton(QStringLiteral("Done"), this);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    auto *note = plainLabel(QStringLiteral("Files stay separate and share this capture’s favorite. Review differences "
                                           "before moving or deleting files."),
                            this);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
    m_differ = plainLabel(QStringLiteral("⚠ Image files differ"), this);
    m_differ->setObjectName(QStringLiteral("imageFilesDiffer"));
    QPalette orange = m_differ->palette();
    orange.setColor(QPalette::WindowText, QColor(0xF0, 0x8A, 0x00));
    m_differ->setPalette(orange);
    m_differ->hide();
    layout->addWidget(m_differ);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_strip = new QWidget(scroll);
    m_stripLayout = new QHBoxLayout(m_strip);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(24);
    // This trailing stretch stays the last item of the strip. Columns are inserted at count - 1,
    // just before it: with two columns the count is 3, so the third goes to index 2.
    m_stripLayout->addStretch();
    scroll->setWidget(m_strip);
    layout->addWidget(scroll, 1);

    // Both signals are connected before the first refresh, which may start the digest run.
    connect(&m_run, &CopiesDigestRun::digestsChanged, this, &CopiesSheet::updateLabels);
    connect(&session, &library::LibrarySession::framesChanged, this, &CopiesSheet::refresh);
    refresh();
}

QString CopiesSheet::subtitle() const
{
    return m_subtitle->text();
}

bool CopiesSheet::imagesDifferShown() const
{
    // Uses the label's own hidden flag, because isVisible would also be false while the dialog
    // itself is not on screen.
    return !m_differ->isHidden();
}

// Does nothing if the key and every copy match what is shown. The size is compared first, which
// keeps the index loop within both lists. If a copy differs but the key is unchanged, the columns
// are rebuilt while the digests already computed are kept.
void CopiesSheet::refresh()
{
    const library::FrameList copies = CopiesComparison::sorted(m_session.relatedCopies(m_captureID));
    m_subtitle->setText(CopiesComparison::subtitle(copies));
    const QString key = CopiesComparison::runKey(copies);
    bool same = key == m_runKey && copies.size() == m_columns.size();
    for (qsizetype i = 0; same && i < copies.size(); ++i)
        same = copies.at(i) == m_columns.at(i)->copy();
    if (same)
        return;
    for (CopiesColumn *column : std::as_const(m_columns))
        delete column;
    m_columns.clear();
    for (const model::FrameItem &copy : copies) {
        auto *column = new CopiesColumn(copy, m_session, m_strip);
        column->undoManager = [this] { return undoManager(); };
        // Reads the sheet's hook on each click rather than copying it, so a hook set by follow's
        // configure step, after the constructor has built the columns, still takes effect.
        column->reveal = [this](const QUrl &url) {
            if (reveal)
                reveal(url);
            else {
                auto *request = new window::FileManagerReveal();
                connect(request, &window::FileManagerReveal::finished, request, &QObject::deleteLater);
                request->reveal({url});
            }
        };
        column->pipeline = pipeline;
        m_stripLayout->insertWidget(m_stripLayout->count() - 1, column, 0, Qt::AlignTop);
        m_columns.append(column);
        column->loadPreview();
    }
    // A copy added, removed or rewritten: compare again from the start.
    if (key != m_runKey) {
        m_runKey = key;
        m_run.start(copies);
    }
    // New columns start as "Not compared", and with an unchanged key no new run is started to
    // update them, so the known digests are applied here.
    updateLabels();
}

void CopiesSheet::updateLabels()
{
    const CopiesComparison::Digests &digests = m_run.digests();
    m_differ->setVisible(CopiesComparison::imagesDiffer(digests));
    for (CopiesColumn *column : std::as_const(m_columns))
        column->setComparison(CopiesComparison::label(column->copy().id, digests));
}

// Accepting and rejecting both end here. The session's id is cleared only while it still names
// this capture: when the session has moved from A to B, closing the sheet for A must not wipe B.
// Clearing can re-enter through follow's handler, which rejects this sheet; the nested call finds
// the id empty and does not clear it again.
void CopiesSheet::done(int result)
{
    m_run.cancel();
    if (m_session.comparisonCaptureID() == m_captureID)
        m_session.setComparisonCaptureID(std::nullopt);
    QDialog::done(result);
}

void CopiesSheet::follow(library::LibrarySession &session, QWidget *window, std::function<void(CopiesSheet *)> configure)
{
    // Shared by the copies of the handler, so each signal sees the sheet opened by an earlier one.
    // The guarded pointer becomes null when a sheet is deleted.
    auto current = std::make_shared<QPointer<CopiesSheet>>();
    const auto update = [&session, window, configure, current] {
        const auto captureID = session.comparisonCaptureID();
        QPointer<CopiesSheet> &sheet = *current;
        // Going from A to B passes through both halves: the sheet for A is forgotten and rejected,
        // then one for B opens below. If the id is empty, the handler stops after closing; if the
        // sheet already shows this capture, it is left alone.
        if (sheet && (!captureID || sheet->captureID() != *captureID)) {
            QPointer<CopiesSheet> closing = sheet;
            sheet = nullptr;
            closing->reject();
            // Checked again because closing may already have destroyed the sheet.
            if (closing)
                closing->deleteLater();
        }
        if (!captureID || sheet)
            return;
        sheet = new CopiesSheet(session, *captureID, window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        if (configure)
            configure(sheet);
        sheet->open();
    };
    // The window is the connection's context as well as the sheets' parent, so the handler stops
    // being called once the window is gone.
    QObject::connect(&session, &library::LibrarySession::comparisonCaptureIDChanged, window, update);
}

} // namespace viewer::ui
