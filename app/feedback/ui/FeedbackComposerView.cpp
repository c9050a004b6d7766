/*
 * Connects the feedback controller to the window: one of two pages, the form or the confirmation,
 * with a drop highlight above them. Edits, buttons and dropped files go to the controller, whose
 * change signals lead back to refresh, which reads everything anew and picks the page. Changes of
 * the error and of the received flag are also announced to assistive technology, once each. An
 * event filter on the application offers key presses in this window to the current page before the
 * focused widget gets them. The controller is held by reference and must outlive the view.
 */
#include "app/feedback/ui/FeedbackComposerView.h"

#include "app/feedback/FeedbackController.h"
#include "app/feedback/ui/FeedbackComposerActions.h"
#include "app/feedback/ui/FeedbackComposerForm.h"
#include "app/feedback/ui/FeedbackComposerSuccess.h"
#include "app/feedback/ui/FeedbackComposerWindowObserver.h"
#include "app/feedback/ui/FeedbackFileDropSurface.h"
#include "app/feedback/ui/FeedbackSymbols.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/KitPainting.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QStackedLayout>

namespace feedback::ui {

namespace {

constexpr qreal highlightRadius = 12;
constexpr int highlightInset = 8;

// Drawn over the window while files are dragged over it; takes no clicks.
class FeedbackDropHighlight : public QWidget
{
public:
    explicit FeedbackDropHighlight(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("feedback.dropHighlight"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        kit::setAccessibilityHidden(this, true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keeps the frame 8 away from the window's edges on every side.
        const QRectF bounds = QRectF(rect()).adjusted(highlightInset, highlightInset, -highlightInset, -highlightInset);
        const kit::KitColors colours = kit::kitColors(this);
        const kit::KitShape shape = kit::KitShape::roundedRectangle(highlightRadius);
        kit::fillShape(painter, shape, bounds, kit::withOpacity(colours.accent, 0.09));
        QPen dash(colours.accent, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Pattern lengths are in units of the pen width.
        dash.setDashPattern({7.0 / 2, 5.0 / 2});
        dash.setMiterLimit(10);
        painter.setPen(dash);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape.insetPath(bounds, 2));

        // The paperclip on a material plate in the middle.
        const qreal glyph = 28.0 * logicalDpiY() / 72.0;
        // The plate is the glyph plus 16 on each side, centred in the frame. At 96 dpi, 28 points
        // are about 37 pixels and the plate about 69; taking the 16 off again below gives the
        // glyph's own square.
        const QRectF plate(bounds.center() - QPointF(glyph / 2 + 16, glyph / 2 + 16), QSizeF(glyph + 32, glyph + 32));
        kit::fillShape(painter, shape, plate, kit::withOpacity(colours.window, 0.92));
        paintFeedbackSymbol(painter, QStringLiteral("paperclip"), plate.adjusted(16, 16, -16, -16), colours.accent);
    }
};

} // namespace

const QStringList &FeedbackComposerView::fileExtensions()
{
    // Built once and kept, so the returned reference stays valid. Entries are lower case without a
    // dot; chooseFiles adds the rest.
    static const QStringList extensions{QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                        QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("heic"),
                                        QStringLiteral("mp4"),  QStringLiteral("mov")};
    return extensions;
}

FeedbackComposerView::FeedbackComposerView(FeedbackController &controller, bool reducedMotion, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_stack(new QStackedLayout(this))
    , m_form(new FeedbackComposerForm(controller.privacyURL(), reducedMotion, this))
    , m_success(new FeedbackComposerSuccess(reducedMotion, this))
    , m_highlight(new FeedbackDropHighlight(this))
    , m_drop(new FeedbackFileDropSurface(this))
{
    setObjectName(QStringLiteral("feedback"));
    setWindowTitle(QStringLiteral("Send Feedback"));
    setFixedSize(defaultSize);
    m_stack->addWidget(m_form);
    m_stack->addWidget(m_success);
    // The highlight is not in the stacked layout, so its geometry is set by hand, here and in
    // refreshHighlight.
    m_highlight->setGeometry(rect());
    m_highlight->hide();
    new FeedbackComposerWindowObserver(this, controller);
    // Keys reach the focused field first; the window's keys are taken before.
    qApp->installEventFilter(this);

    connect(m_form, &FeedbackComposerForm::nameEdited, &controller, &FeedbackController::setName);
    connect(m_form, &FeedbackComposerForm::emailEdited, &controller, &FeedbackController::setEmail);
    connect(m_form, &FeedbackComposerForm::messageEdited, &controller, &FeedbackController::setMessage);
    connect(m_form, &FeedbackComposerForm::chooseFiles, this, &FeedbackComposerView::chooseFiles);
    connect(m_form, &FeedbackComposerForm::removeAttachment, &controller, &FeedbackController::removeAttachment);
    connect(m_form, &FeedbackComposerForm::send, &controller, &FeedbackController::send);
    connect(m_form, &FeedbackComposerForm::cancelSending, &controller, &FeedbackController::cancelSending);
    // The draft stays in the controller for the next opening.
    connect(m_form, &FeedbackComposerForm::dismiss, this, &QWidget::close);
    connect(m_success, &FeedbackComposerSuccess::newMessage, &controller, &FeedbackController::discard);
    // Done discards the draft and closes the window, while New Message above only discards and
    // leaves it open.
    connect(m_success, &FeedbackComposerSuccess::done, this, [this] {
        m_controller.discard();
        close();
    });
    connect(m_drop, &FeedbackFileDropSurface::targetedChanged, this, [this](bool targeted) {
        m_dropTargeted = targeted;
        refreshHighlight();
    });
    connect(m_drop, &FeedbackFileDropSurface::received, &controller, &FeedbackController::addAttachments);

    // The loop works because these signals share one type; a signal with other parameters needs
    // its own connect.
    for (auto signal : {&FeedbackController::draftChanged, &FeedbackController::isSendingChanged,
                        &FeedbackController::isReadingAttachmentsChanged})
        connect(&controller, signal, this, &FeedbackComposerView::refresh);
    connect(&controller, &FeedbackController::errorMessageChanged, this, &FeedbackComposerView::errorMessageChanged);
    connect(&controller, &FeedbackController::receivedChanged, this, &FeedbackComposerView::receivedChanged);
    // Takes over what the controller already holds, so that an error or confirmation from before
    // this view existed is not announced as new.
    m_shownError = controller.errorMessage();
    m_shownReceived = controller.received();
    // Signals report only changes, so the first state has to be fetched.
    refresh();
}

FeedbackComposerView::~FeedbackComposerView()
{
    // Removed while the members that eventFilter reads still exist.
    qApp->removeEventFilter(this);
}

// Reads the whole state again whatever has changed, so the order of the controller's signals does
// not matter. The form skips texts that are already the same, which makes frequent calls harmless
// to the cursor.
void FeedbackComposerView::refresh()
{
    const FeedbackDraft &draft = m_controller.draft();
    FeedbackComposerForm::State state;
    state.isSending = m_controller.isSending();
    state.isReadingAttachments = m_controller.isReadingAttachments();
    state.isRetry = m_controller.isRetry();
    state.canSend = m_controller.canSend();
    state.serviceAvailable = m_controller.serviceAvailable();
    // An error from the controller takes precedence; the validation message shows only while there
    // is none.
    state.errorMessage = m_controller.errorMessage() ? m_controller.errorMessage() : m_controller.validationMessage();
    state.attachments = draft.attachments;
    state.name = draft.name;
    state.email = draft.email;
    state.message = draft.message;
    m_form->setState(state);
    // The cast gives both branches a common type, as the two pages are unrelated classes.
    m_stack->setCurrentWidget(m_controller.received() ? static_cast<QWidget *>(m_success) : m_form);
    m_drop->setEnabled(!m_controller.received() && !state.isSending && !state.isReadingAttachments);
    refreshHighlight();
}

void FeedbackComposerView::refreshHighlight()
{
    const bool shown = m_dropTargeted && !m_controller.received() && !m_controller.isSending();
    m_highlight->setGeometry(rect());
    m_highlight->setVisible(shown);
    // Sibling widgets stack in order, so it is raised to lie above the current page.
    if (shown)
        m_highlight->raise();
}

// The refresh comes first, so that the error line already shows the text when it is announced. The
// comparison stops the same error from being read out twice in a row. A cleared error is
// remembered without an announcement, so the same text is announced again if it returns later.
// Validation messages are not announced from here.
void FeedbackComposerView::errorMessageChanged()
{
    refresh();
    const std::optional<QString> message = m_controller.errorMessage();
    if (message == m_shownError)
        return;
    m_shownError = message;
    if (message)
        announce(*message);
}

void FeedbackComposerView::receivedChanged()
{
    // Switches the page first, so that Done is on the current page when it takes the focus.
    refresh();
    const bool received = m_controller.received();
    if (received == m_shownReceived)
        return;
    m_shownReceived = received;
    if (received) {
        m_success->doneButton()->setFocus();
        announce(QStringLiteral("Your feedback has been received."));
    }
}

void FeedbackComposerView::announce(const QString &message)
{
    // Stays silent while the controller is not visible or no window of the application is active,
    // and then announced is not emitted either.
    if (!m_controller.isVisible() || !QApplication::activeWindow())
        return;
    // The announcement comes from the widget that shows the message: the confirmation page once
    // received, otherwise the error line.
    kit::announce(m_controller.received() ? static_cast<QWidget *>(m_success) : m_form->errorLine(), message);
    Q_EMIT announced(message);
}

void FeedbackComposerView::chooseFiles()
{
    // One dialog at a time: asking again brings the open one to the front.
    if (m_fileDialog) {
        m_fileDialog->raise();
        return;
    }
    QStringList patterns;
    for (const QString &extension : fileExtensions())
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    // Lists each extension in both cases for matching that is case sensitive: png becomes *.png
    // and *.PNG, so eight extensions give sixteen patterns.
    auto *dialog = new QFileDialog(this, QStringLiteral("Attach Images or Videos"));
    dialog->setObjectName(QStringLiteral("feedback.fileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Images and videos (%1)").arg(patterns.join(QLatin1Char(' '))));
    dialog->setWindowModality(Qt::WindowModal);
    // A Qt dialog tells only its file names (urlsSelected comes from native ones).
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList &files) {
        QList<QUrl> urls;
        for (const QString &file : files)
            urls << QUrl::fromLocalFile(file);
        receiveFiles(urls);
    });
    m_fileDialog = dialog;
    // Returns at once; the selection arrives later through filesSelected, and cancelling sends
    // none.
    dialog->open();
}

void FeedbackComposerView::receiveFiles(const std::optional<QList<QUrl>> &urls)
{
    // The files are taken together or not at all: one address that is not a local file refuses the
    // whole selection, as does a missing list. An empty list passes the check and is handed on as
    // it is.
    const bool readable = urls && std::all_of(urls->begin(), urls->end(), [](const QUrl &url) {
                              return url.isLocalFile() && !url.toLocalFile().isEmpty();
                          });
    if (!readable) {
        m_controller.setErrorMessage(description(FeedbackValidationError::unreadableFile));
        return;
    }
    m_controller.addAttachments(*urls);
}

bool FeedbackComposerView::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees the events of the whole application, so the cheap test comes first. Key
    // presses also pass through objects that are not widgets, and this check is what makes the
    // cast below valid.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QWidget::eventFilter(watched, event);
    auto *widget = static_cast<QWidget *>(watched);
    // Leaves other windows alone, such as the file dialog with its own Return and Escape.
    if (widget->window() != this)
        return QWidget::eventFilter(watched, event);
    const auto &press = *static_cast<QKeyEvent *>(event);
    // Only the visible page is asked, so Return cannot send the form from behind the confirmation.
    const bool handled = m_controller.received() ? m_success->handleKey(press) : m_form->actions()->handleKey(press);
    // Returning true ends the event here and the focused field never gets it; other keys carry on
    // to the field as usual.
    return handled || QWidget::eventFilter(watched, event);
}

} // namespace feedback::ui
