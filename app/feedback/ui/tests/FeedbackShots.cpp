// quillmote_feedback_shots --out DIR [--dark] [--scale N]
// Writes screenshots of the feedback window: the empty form, a filled form
// with two images and a video, a failed send and the success view.
#include "app/feedback/FeedbackController.h"
#include "app/feedback/tests/FeedbackTesting.h"
#include "app/feedback/ui/FeedbackAttachmentTile.h"
#include "app/feedback/ui/FeedbackComposerActions.h"
#include "app/feedback/ui/FeedbackComposerAttachments.h"
#include "app/feedback/ui/FeedbackComposerForm.h"
#include "app/feedback/ui/FeedbackComposerView.h"
#include "app/ui-kit/ui/QmdButton.h"
#include "app/ui-kit/ui/gallery/KitGalleryPalettes.h"
#include "tests/support/ShotsArguments.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

#include <cstdio>

namespace {

using feedbacktest::ScriptedClient;

// Grabs the widget as it is painted at this moment and writes it as a PNG named after the state. A
// failed write is reported and returned rather than ending the run, so the later pictures are
// still tried.
bool save(QWidget &widget, const QString &folder, const QString &name)
{
    const bool saved = widget.grab().save(folder + u'/' + name + QStringLiteral(".png"), "PNG");
    if (!saved)
        std::fprintf(stderr, "could not write %s\n", qPrintable(name));
    return saved;
}

// Paints a gradient with a white circle and returns it as encoded PNG, so the form has real image
// bytes to decode. For 1280 x 720 the circle is centred at (426, 360) with a radius of 144.
QByteArray pictureBytes(QSize size, QColor from, QColor to)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPoint(size.width() / 3, size.height() / 2), size.height() / 5, size.height() / 5);
    // The painter has to finish with the image before the image is encoded below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Runs the event loop until the tiles have their thumbnails, for at most 5 seconds, then 300 ms
// more for the view to settle. An empty tile list also ends the wait, so call this after the draft
// is set. A timeout only prints a message and leaves the exit code alone.
void waitForThumbnails(feedback::ui::FeedbackComposerView &view)
{
    const bool made = QTest::qWaitFor(
        [&view] {
            const auto tiles = view.form()->attachments()->tiles();
            return std::all_of(tiles.begin(), tiles.end(), [](auto *tile) { return tile->thumbnail().has_value(); });
        },
        5000);
    if (!made)
        std::fprintf(stderr, "some thumbnails were not made\n");
    QTest::qWait(300);
}

} // namespace

int main(int argc, char **argv)
{
    // Read before QApplication is constructed, because QApplication takes the options it knows out
    // of argc and argv.
    const testsupport::ShotsArguments arguments = testsupport::shotsArguments(argc, argv);
    const QString out = arguments.out;
    const bool dark = arguments.dark;
    QApplication app(argc, argv);
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: quillmote_feedback_shots --out DIR [--dark] [--scale N]\n");
        return 2;
    }
    QDir().mkpath(out);
    QApplication::setPalette(dark ? kitgallery::darkPalette() : kitgallery::lightPalette());

    // Shared with the controller. The pointer kept here lets main decide later how each send ends.
    auto client = std::make_shared<ScriptedClient>();
    feedback::FeedbackController::Options options;
    options.serviceAvailable = true;
    options.privacyURL = QUrl(QStringLiteral("https://example.com/privacy"));
    options.context = feedbacktest::sampleContext();
    options.diagnostics = feedbacktest::sampleDiagnostics();
    options.client = client;
    feedback::FeedbackController controller(std::move(options));
    feedback::ui::FeedbackComposerView view(controller, true);
    view.show();
    QTest::qWait(100);
    bool ok = save(view, out, QStringLiteral("empty"));

    feedback::FeedbackDraft draft;
    draft.name = QStringLiteral("Ada Lovelace");
    draft.email = QStringLiteral("ada@example.com");
    draft.message = QStringLiteral("Saving a frame from a paused video sometimes gives the frame before the one on "
                                   "screen. It happens most with 60 fps recordings.");
    draft.attachments.push_back(feedbacktest::makeAttachment(
        pictureBytes({1280, 720}, QColor(0x2a, 0x6f, 0xdb), QColor(0x9b, 0x5d, 0xe5)), QStringLiteral("wrong-frame.png")));
    draft.attachments.push_back(feedbacktest::makeAttachment(
        pictureBytes({720, 1280}, QColor(0xf0, 0x8a, 0x24), QColor(0xd9, 0x3a, 0x6a)), QStringLiteral("expected.png")));
    // A video that can't be opened is left out of the draft, and the pictures then show the two
    // images alone.
    QFile video(QStringLiteral(QUILLMOTE_SHOTS_VIDEO));
    if (video.open(QIODevice::ReadOnly))
        draft.attachments.push_back(
            feedbacktest::makeAttachment(video.readAll(), QStringLiteral("recording.mp4"), QStringLiteral("video/mp4")));
    controller.setDraft(draft);
    waitForThumbnails(view);
    // With &= the picture is taken whatever the earlier results were, and one failure stays in ok
    // until the exit code.
    ok &= save(view, out, QStringLiteral("filled"));

    // The client gets its outcome only after the next picture, so the form is caught while the
    // send is still open.
    view.form()->actions()->primaryButton()->click();
    ScriptedClient::settle();
    ok &= save(view, out, QStringLiteral("sending"));
    client->fail(feedback::FeedbackClientError::serviceUnavailable);
    QTest::qWait(100);
    ok &= save(view, out, QStringLiteral("failed"));

    // Sends again from the failed form with the draft it still holds. This time the client
    // confirms, which leads to the success view.
    view.form()->actions()->primaryButton()->click();
    ScriptedClient::settle();
    client->confirm();
    QTest::qWait(100);
    ok &= save(view, out, QStringLiteral("received"));
    return ok ? 0 : 1;
}
