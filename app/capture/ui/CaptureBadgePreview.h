#pragma once

// The saved-frame confirmation replayed on demand: a stage with the still card
// beside a "Preview confirmation" button. The button, or a new confirmation
// colour, plays the card's whole sequence; a replay during one starts over.

#include "app/capture/ui/CaptureSavedBadge.h"

#include <QImage>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QPushButton;

namespace capture {

class CaptureBadgePreview : public QWidget
{
    Q_OBJECT

public:
    static constexpr int sampleWidth = 1920;
    static constexpr int sampleHeight = 1080;
    static constexpr int stageMinimumHeight = 168;
    static constexpr int thumbnailPixels = 160;

    // Decodes a file at most `maxPixels` on its longer side; nothing when it cannot.
    using Decode = std::function<QCoro::Task<std::optional<QImage>>(QString path, int maxPixels)>;

    struct Options
    {
        platform::Clock *clock = nullptr; // the system clock when none
        // The sample picture; the bundle's "raw-01.png" when empty.
        std::optional<QString> samplePath;
        // The shared image pipeline when empty.
        Decode decode;
    };

    explicit CaptureBadgePreview(preferences::Preferences &preferences, QWidget *parent = nullptr);
    CaptureBadgePreview(preferences::Preferences &preferences, Options options, QWidget *parent = nullptr);
    ~CaptureBadgePreview() override;

    bool playing() const { return m_playing; }
    QUuid replayID() const { return m_replayID; }
    const QImage &thumbnail() const { return m_thumbnail; }
    QPushButton *button() const { return m_button; }
    // The playing card, while there is one.
    CaptureBadgePanelContent *sequence() const { return m_sequence; }

    preferences::CaptureBadgeTint preferencesTint() const;

    void replay();

Q_SIGNALS:
    void playingChanged(bool playing);

private:
    QCoro::Task<void> loadThumbnail();
    void setPlaying(bool playing);

    preferences::Preferences &m_preferences;
    Options m_options;
    QPushButton *m_button;
    QPointer<CaptureBadgePanelContent> m_sequence;
    QUuid m_replayID = QUuid::createUuid();
    bool m_playing = false;
    QImage m_thumbnail;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace capture
