/*
 * Shows a sample confirmation card and plays its animation on demand. The stage paints the still
 * card while nothing plays and leaves itself empty while a child widget runs the sequence over it.
 * A replay discards the running sequence and takes a new id, and the end of the current sequence
 * brings the still card back. The sample picture is loaded once, in the background, and the card
 * is shown without it until it arrives.
 */
#include "app/capture/ui/CaptureBadgePreview.h"

#include "app/images/ImagePipeline.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/CompatibleAppearance.h"
#include "app/ui-kit/ui/KitPainting.h"
#include "platform/Bundle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

namespace capture {
namespace {

// Where the card plays: the still card, or the playing sequence centred over it.
class PreviewStage : public QWidget
{
public:
    explicit PreviewStage(CaptureBadgePreview &preview) : QWidget(&preview), m_preview(preview)
    {
        // The preview keeps no pointer to its stage and finds it by this name, so the string must
        // match the lookups in replay, setPlaying and loadThumbnail.
        setObjectName(QStringLiteral("capture.preview.stage"));
        setMinimumHeight(CaptureBadgePreview::stageMinimumHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Painting nothing here keeps the still card from showing beneath the moving one.
        if (m_preview.playing())
            return;
        // Built anew for each paint, so the current tint and thumbnail are used without any
        // notification between the two widgets.
        const CaptureSavedBadge card(CaptureBadgePreview::sampleWidth, CaptureBadgePreview::sampleHeight,
                                     m_preview.preferencesTint(), CaptureBadgeKind::frame, m_preview.thumbnail(), 1.0,
                                     font());
        // Rounded to whole units so the card does not sit between pixels: a 301 wide stage and a
        // 200 wide card give 50.5, which becomes 51.
        const QPointF at(std::round((width() - card.size().width()) / 2),
                         std::round((height() - card.size().height()) / 2));
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const kit::KitColors colours = kit::kitColors(this);
        card.paint(painter, at, kit::regularMaterial(colours), colours.label);
    }
    void resizeEvent(QResizeEvent *) override
    {
        // Only a playing sequence has to be moved; the still card is centred again whenever it is
        // painted.
        if (CaptureBadgePanelContent *sequence = m_preview.sequence())
            sequence->move((width() - sequence->width()) / 2, (height() - sequence->height()) / 2);
    }

private:
    CaptureBadgePreview &m_preview;
};

} // namespace

CaptureBadgePreview::CaptureBadgePreview(preferences::Preferences &preferences, QWidget *parent)
    : CaptureBadgePreview(preferences, Options(), parent)
{
}

CaptureBadgePreview::CaptureBadgePreview(preferences::Preferences &preferences, Options options, QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_options(std::move(options))
    , m_button(new QPushButton(QStringLiteral("Preview confirmation"), this))
{
    setObjectName(QStringLiteral("capture.preview"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *stage = new PreviewStage(*this);
    layout->addWidget(stage, 1);
    m_button->setObjectName(QStringLiteral("capture.preview.replay"));
    m_button->setToolTip(QStringLiteral("Preview the capture confirmation animation"));
    layout->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QPushButton::clicked, this, &CaptureBadgePreview::replay);
    // A new colour is shown in motion at once.
    connect(&m_preferences, &preferences::Preferences::captureBadgeTintChanged, this, &CaptureBadgePreview::replay);
    // Started last and not awaited, so the constructor returns without waiting for the decoder.
    loadThumbnail();
}

CaptureBadgePreview::~CaptureBadgePreview()
{
    *m_alive = false;
}

preferences::CaptureBadgeTint CaptureBadgePreview::preferencesTint() const
{
    return m_preferences.captureBadgeTint();
}

void CaptureBadgePreview::replay()
{
    // The running sequence goes without completing; a new one starts from the entrance.
    delete m_sequence;
    // Renewed before the next sequence is made, so an end reported for an earlier run no longer
    // matches and cannot stop this one.
    m_replayID = QUuid::createUuid();
    auto *stage = findChild<QWidget *>(QStringLiteral("capture.preview.stage"));
    CaptureBadgePanelContent::Options options;
    options.tint = m_preferences.captureBadgeTint();
    options.reducedMotion = m_preferences.reducedMotion();
    options.preferences = &m_preferences;
    options.clock = m_options.clock;
    const QUuid replay = m_replayID;
    m_sequence = new CaptureBadgePanelContent(
        sampleWidth, sampleHeight, CaptureBadgeKind::frame, m_thumbnail,
        [this, replay] {
            if (replay == m_replayID)
                setPlaying(false);
        },
        options, stage);
    m_sequence->setObjectName(QStringLiteral("capture.preview.sequence"));
    m_sequence->move((stage->width() - m_sequence->width()) / 2, (stage->height() - m_sequence->height()) / 2);
    // A child created after its parent is already visible stays hidden until it is shown
    // explicitly.
    m_sequence->show();
    setPlaying(true);
}

void CaptureBadgePreview::setPlaying(bool playing)
{
    // An ending sequence calls this from its own callback, so it is deleted later; deleting it
    // here would destroy an object whose code is still running.
    if (!playing && m_sequence)
        m_sequence->deleteLater();
    const bool changed = m_playing != playing;
    m_playing = playing;
    if (auto *stage = findChild<QWidget *>(QStringLiteral("capture.preview.stage")))
        stage->update();
    // Emitted after the state is updated, and only for a real change: a replay during a replay
    // goes from true to true and stays silent.
    if (changed)
        Q_EMIT playingChanged(playing);
}

QCoro::Task<void> CaptureBadgePreview::loadThumbnail()
{
    std::optional<QString> path = m_options.samplePath;
    if (!path)
        if (const std::optional<platform::Bundle> &bundle = platform::Bundle::main())
            path = bundle->resourcePath(QStringLiteral("raw-01"), QStringLiteral("png"));
    // With neither a given sample nor one in the bundle, the card simply keeps its empty
    // thumbnail.
    if (!path)
        co_return;
    // The coroutine holds its own reference to the flag, which the destructor sets to false, so it
    // can be read after the preview has gone.
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<QImage> image;
    if (m_options.decode)
        image = co_await m_options.decode(*path, thumbnailPixels);
    else
        image = co_await images::ImagePipeline::shared().image(QUrl::fromLocalFile(*path), thumbnailPixels);
    // The flag is tested before any member is touched. A failed or empty decode leaves the
    // thumbnail as it was.
    if (!*alive || !image || image->isNull())
        co_return;
    m_thumbnail = *image;
    if (auto *stage = findChild<QWidget *>(QStringLiteral("capture.preview.stage")))
        stage->update();
}

} // namespace capture
