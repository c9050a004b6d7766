#pragma once

#include "app/library/LibraryUsage.h"
#include "app/model/SampleLibrary.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

namespace preferences {
class Preferences;
}

namespace window {

using UrlList = QList<QUrl>;

// The state one library window owns for as long as it is open: the info
// column, the move sheet, the pending share, keyboard-focus flags, the search
// field and the sidebar hidden for the viewer. Setters notify only on change.
class LibraryWindowState : public QObject
{
    Q_OBJECT

public:
    // `uptime` gives seconds of monotonic time (motion deadlines).
    explicit LibraryWindowState(preferences::Preferences &preferences, std::function<double()> uptime = {},
                                QObject *parent = nullptr);

    preferences::Preferences &preferences() const { return m_preferences; }

    bool automaticallyHidden() const { return m_automaticallyHidden; }
    void setAutomaticallyHidden(bool value);
    bool infoPresented() const { return m_infoPresented; }
    void setInfoPresented(bool value);
    bool choosingMoveDestination() const { return m_choosingMoveDestination; }
    void setChoosingMoveDestination(bool value);
    const QSet<QString> &pendingMoveIDs() const { return m_pendingMoveIDs; }
    void setPendingMoveIDs(const QSet<QString> &value) { m_pendingMoveIDs = value; }
    const std::optional<UrlList> &shareURLs() const { return m_shareURLs; }
    void setShareURLs(const std::optional<UrlList> &value);
    const std::optional<library::UsageOperation> &shareUsage() const { return m_shareUsage; }
    void setShareUsage(const std::optional<library::UsageOperation> &value) { m_shareUsage = value; }
    bool preparingShare() const { return m_preparingShare; }
    void setPreparingShare(bool value);
    bool gridKeyboardFocus() const { return m_gridKeyboardFocus; }
    void setGridKeyboardFocus(bool value) { m_gridKeyboardFocus = value; }
    bool previewKeyboardFocus() const { return m_previewKeyboardFocus; }
    void setPreviewKeyboardFocus(bool value) { m_previewKeyboardFocus = value; }
    bool searchPresented() const { return m_searchPresented; }
    void setSearchPresented(bool value);
    const QUuid &searchActivation() const { return m_searchActivation; }
    // A new token: the search field takes the focus when it can.
    void requestSearchActivation();

    model::LibraryMotionContext &motionContext() { return m_motion; }
    const model::LibraryMotionContext &motionContext() const { return m_motion; }

    // The sidebar is shown: chosen visible and not hidden for the viewer.
    bool sidebarShown() const;
    // Shows or hides the sidebar; the motion is stamped before it changes.
    // sidebarAnimation tells the widgets whether to animate.
    void setSidebarVisible(bool visible, bool reducedMotion);
    // The split view asks for a visibility (the user dragged or collapsed it).
    void requestColumns(bool hideSidebar, bool reducedMotion);
    // The viewer's preview id changed from `before` to `after`.
    void previewChanged(bool before, bool after);
    // The viewer starts closing back into the grid.
    void prepareClose();
    void reducedMotionChanged(bool reducedMotion);

Q_SIGNALS:
    void automaticallyHiddenChanged();
    void infoPresentedChanged();
    void choosingMoveDestinationChanged();
    void shareURLsChanged();
    void preparingShareChanged();
    void searchPresentedChanged();
    void searchActivationChanged();
    // The sidebar's visibility is about to change through the sidebar command.
    void sidebarAnimation(bool animated);

private:
    double sidebarDeadline(bool reducedMotion) const;

    preferences::Preferences &m_preferences;
    std::function<double()> m_uptime;
    bool m_automaticallyHidden = false;
    bool m_infoPresented = false;
    bool m_choosingMoveDestination = false;
    QSet<QString> m_pendingMoveIDs;
    std::optional<UrlList> m_shareURLs;
    std::optional<library::UsageOperation> m_shareUsage;
    bool m_preparingShare = false;
    bool m_gridKeyboardFocus = false;
    bool m_previewKeyboardFocus = false;
    bool m_searchPresented = false;
    QUuid m_searchActivation = QUuid::createUuid();
    model::LibraryMotionContext m_motion;
};

} // namespace window
