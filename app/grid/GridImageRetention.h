#pragma once

#include "app/model/LibrarySnapshot.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace platform {
class Clock;
}

namespace grid {

// A decoded thumbnail with the image revision of the request that made it.
struct KeptImage
{
    QString revision;
    QImage image;
};
using KeptImages = QHash<QString, KeptImage>;

// Keeps the thumbnails on screen so that a cell configured for one of their
// frames shows the old picture at once instead of its placeholder: the
// resident set follows the viewport, the pinned set lives through a resize
// until it has been quiet for 0.12 s, and the transition set lives 0.85 s
// across an animated change. A kept image is never given out for another
// image revision. Main thread only.
class GridImageRetention : public QObject
{
    Q_OBJECT

public:
    static constexpr int transitionLimit = 256;
    static constexpr qsizetype transitionByteLimit = 67'108'864;

    enum class ReleaseCheck {
        // A live resize, a divider drag or a pane animation goes on: check again later.
        stillResizing,
        // The final layout is not shown yet: the next settled layout rearms.
        notSettled,
        release,
    };

    explicit GridImageRetention(platform::Clock &clock, QObject *parent = nullptr);
    ~GridImageRetention() override;

    // Asked when the pinned images are due; by default they are released.
    void setReleaseCheck(std::function<ReleaseCheck()> check) { m_releaseCheck = std::move(check); }
    // Runs the owner's settled-layout pass after a release.
    void setSettle(std::function<void()> settle) { m_settle = std::move(settle); }

    void beginResize(const KeptImages &visible, bool rebase);
    // After a settled layout: `resident` are the frames meeting the viewport.
    void finishResize(const QSet<QString> &resident, const KeptImages &visible, const model::LibrarySnapshot *snapshot);
    void scheduleRelease();
    // Another session, destination or geometry revision: nothing kept is valid.
    void clear();
    // A cell was just given an image for a frame of that revision.
    void retainAssigned(const QString &frameID, const KeptImage &image);
    // Merged into the resident set by every publish.
    void mergeResident(const KeptImages &visible);
    std::optional<QImage> retainedImage(const model::FrameItem &frame) const;

    // Before an animated change of the shown frames.
    void retainTransition(const KeptImages &visible);
    void clearTransition();

    bool pinning() const { return m_pinning; }
    bool releasePending() const { return m_release != nullptr; }
    const KeptImages &resident() const { return m_resident; }
    const KeptImages &outgoing() const { return m_outgoing; }
    const KeptImages &transition() const { return m_transition; }

private:
    QCoro::Task<void> releaseLater(std::shared_ptr<std::stop_source> stop, int generation);
    QCoro::Task<void> releaseTransitionLater(std::shared_ptr<std::stop_source> stop);

    platform::Clock &m_clock;
    std::function<ReleaseCheck()> m_releaseCheck;
    std::function<void()> m_settle;
    KeptImages m_resident;
    QSet<QString> m_residentIDs;
    KeptImages m_outgoing;
    bool m_pinning = false;
    int m_generation = 0;
    std::shared_ptr<std::stop_source> m_release;
    KeptImages m_transition;
    std::shared_ptr<std::stop_source> m_transitionRelease;
};

} // namespace grid
