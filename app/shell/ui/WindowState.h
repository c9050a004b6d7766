#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <system_error>

class QTimer;
class QWidget;

namespace shell {

// Where a scene's window was, kept between runs.
struct SceneWindowState
{
    static constexpr double defaultInspectorWidth = 280;

    // The window's normal (not maximized) geometry.
    QRect geometry;
    bool maximized = false;
    QString screen;
    double libraryInspectorWidth = defaultInspectorWidth;

    bool operator==(const SceneWindowState &) const = default;
};

// Scene identifier ("library", …) → its window's state.
using WindowStates = std::map<QString, SceneWindowState>;

// <state folder>/Quillmote/WindowState.json
QString windowStatePath();
// Every scene that reads back whole; a missing or damaged file gives none.
WindowStates readWindowStates(const QString &path);
// Written atomically with mode 0600; the folder is made 0700.
std::error_code writeWindowStates(const QString &path, const WindowStates &states);

struct ScreenArea
{
    QString name;
    QRect available;
};

// Where a window opens: its saved state with the title area on an available
// screen and the size within that screen, or without a state the default size
// centred on the first (primary) screen.
QRect restoredGeometry(const std::optional<SceneWindowState> &state, const QList<ScreenArea> &screens,
                       QSize defaultSize);

// The available areas of the screens, the primary one first.
QList<ScreenArea> currentScreens();

// Keeps one window's state: restores it once, and saves it after a move or a
// resize (debounced), when the window closes and when the application quits.
class WindowStateKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr int saveDelayMs = 500;

    WindowStateKeeper(QWidget *window, QString scene, QSize defaultSize, QString path = windowStatePath());

    // The saved state for this scene, if any.
    const std::optional<SceneWindowState> &saved() const { return m_saved; }
    // Places the window (before it is first shown); answers whether it was maximized.
    bool restore();
    void save();

    // The inspector width to keep; the default until something provides it.
    std::function<double()> inspectorWidth = [] { return SceneWindowState::defaultInspectorWidth; };

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    QString m_scene;
    QSize m_defaultSize;
    QString m_path;
    std::optional<SceneWindowState> m_saved;
    QTimer *m_timer;
    bool m_restoring = false;
};

} // namespace shell
