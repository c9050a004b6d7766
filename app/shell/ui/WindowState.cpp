/*
 * Keeps the placement of each scene's window in one JSON file and fits it to the screens present
 * at the next start. A keeper reads the file when it is built, restore() applies the result, and
 * its event filter then turns moves, resizes and closing into saves. A save reads the file again
 * and replaces just its own scene, so keepers of different scenes can share the file.
 */
#include "app/shell/ui/WindowState.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace shell {
namespace {

// The strip at the top of a window that must stay reachable.
constexpr int kTitleHeight = 40;
constexpr qint64 kMaximumFileSize = 64 * 1024;
// Bounds coordinates and sizes to about a million either way, so the conversion to int loses
// nothing and sums such as x + width stay far from overflow.
constexpr int kLimit = 1 << 20;

// The four geometry numbers are required, and a width or height of zero or less rejects the scene.
// The other fields are optional: one that is missing or of the wrong type, such as a maximized of
// 1 instead of true, keeps its default.
std::optional<SceneWindowState> sceneFromJson(const platform::json::Json &object)
{
    if (!object.is_object())
        return std::nullopt;
    auto integer = [&](const char *key) -> std::optional<int> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_number_integer())
            return std::nullopt;
        const auto value = it->get<std::int64_t>();
        if (value < -kLimit || value > kLimit)
            return std::nullopt;
        return int(value);
    };
    const auto x = integer("x"), y = integer("y"), width = integer("width"), height = integer("height");
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    SceneWindowState state;
    state.geometry = QRect(*x, *y, *width, *height);
    if (const auto it = object.find("maximized"); it != object.end() && it->is_boolean())
        state.maximized = it->get<bool>();
    if (const auto it = object.find("screen"); it != object.end() && it->is_string())
        state.screen = QString::fromStdString(it->get<std::string>());
    if (const auto it = object.find("libraryInspectorWidth"); it != object.end() && it->is_number()) {
        const double width = it->get<double>();
        // Anything else leaves the default width of 280 in place.
        if (std::isfinite(width) && width > 0 && width < kLimit)
            state.libraryInspectorWidth = width;
    }
    return state;
}

} // namespace

QString windowStatePath()
{
    return platform::Paths::stateDirectory() + QStringLiteral("/Quillmote/WindowState.json");
}

WindowStates readWindowStates(const QString &path)
{
    QByteArray contents;
    if (platform::readWholeFile(path, contents, kMaximumFileSize))
        return {};
    WindowStates states;
    try {
        const auto root = platform::json::parseObject(std::string_view(contents.constData(), std::size_t(contents.size())));
        for (const auto &[scene, value] : root.items())
            if (const auto state = sceneFromJson(value))
                states.emplace(QString::fromStdString(scene), *state);
    } catch (const std::exception &) {
        // Parsing failed or a conversion threw, so scenes gathered before that point are dropped
        // too.
        return {};
    }
    return states;
}

std::error_code writeWindowStates(const QString &path, const WindowStates &states)
{
    platform::json::OrderedJson root = platform::json::OrderedJson::object();
    for (const auto &[scene, state] : states) {
        platform::json::OrderedJson object = platform::json::OrderedJson::object();
        object["x"] = state.geometry.x();
        object["y"] = state.geometry.y();
        object["width"] = state.geometry.width();
        object["height"] = state.geometry.height();
        object["maximized"] = state.maximized;
        object["screen"] = state.screen.toStdString();
        object["libraryInspectorWidth"] = state.libraryInspectorWidth;
        root[scene.toStdString()] = std::move(object);
    }
    const QString folder = QFileInfo(path).absolutePath();
    // The parents are made with ordinary permissions and the last folder separately, so that it
    // alone gets 0700. When that folder exists already, mkdir fails without harm and its mode
    // stays as it was.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return platform::writeFileAtomically(path, QByteArray::fromStdString(root.dump(2)) + '\n', 0600);
}

QRect restoredGeometry(const std::optional<SceneWindowState> &state, const QList<ScreenArea> &screens,
                       QSize defaultSize)
{
    // Without any screen, a rectangle of the default size at the origin stands in, so the steps
    // below still have an area to fit into.
    const QRect primary = screens.isEmpty() ? QRect(QPoint(0, 0), defaultSize) : screens.first().available;
    if (!state) {
        const QSize size = defaultSize.boundedTo(primary.size());
        QRect rect(QPoint(0, 0), size);
        // A 1200×800 window on a 1920×1080 screen at the origin lands at (360, 140).
        rect.moveCenter(primary.center());
        return rect;
    }
    // The saved screen when it is still there, else the one under the title
    // area, else the primary one.
    QRect area = primary;
    const QRect title(state->geometry.topLeft(), QSize(state->geometry.width(), kTitleHeight));
    // The name alone is not enough: the screen must still touch the title strip, as a screen of
    // the same name may have moved or shrunk since.
    const auto named = std::find_if(screens.begin(), screens.end(), [&](const ScreenArea &screen) {
        return !state->screen.isEmpty() && screen.name == state->screen && screen.available.intersects(title);
    });
    if (named != screens.end()) {
        area = named->available;
    } else {
        qint64 best = 0;
        for (const ScreenArea &screen : screens) {
            const QRect overlap = screen.available.intersected(title);
            // Without overlap the product is 0 and the primary area stays. On a tie the earlier
            // screen wins.
            if (const qint64 size = qint64(overlap.width()) * overlap.height(); size > best) {
                best = size;
                area = screen.available;
            }
        }
    }
    // The size is cut down first, which keeps the upper clamp limits from falling below the lower
    // ones. On a 1920×1080 area at the origin, a saved 2400×600 window at (-50, 700) becomes
    // 1920×600 at (0, 480).
    const QSize size = state->geometry.size().boundedTo(area.size());
    const int x = std::clamp(state->geometry.x(), area.left(), area.left() + area.width() - size.width());
    const int y = std::clamp(state->geometry.y(), area.top(), area.top() + area.height() - size.height());
    return QRect(QPoint(x, y), size);
}

QList<ScreenArea> currentScreens()
{
    QList<ScreenArea> screens;
    QScreen *primary = QGuiApplication::primaryScreen();
    // restoredGeometry() takes the first entry as the primary screen, so this one goes in ahead of
    // the loop, which then skips it.
    if (primary)
        screens.push_back({primary->name(), primary->availableGeometry()});
    for (QScreen *screen : QGuiApplication::screens())
        if (screen != primary)
            screens.push_back({screen->name(), screen->availableGeometry()});
    return screens;
}

WindowStateKeeper::WindowStateKeeper(QWidget *window, QString scene, QSize defaultSize, QString path)
    : QObject(window)
    , m_window(window)
    , m_scene(std::move(scene))
    , m_defaultSize(defaultSize)
    , m_path(std::move(path))
    , m_timer(new QTimer(this))
{
    const WindowStates states = readWindowStates(m_path);
    if (const auto it = states.find(m_scene); it != states.end())
        m_saved = it->second;
    m_timer->setSingleShot(true);
    // Each start() begins the wait again, so a drag is saved once, half a second after its last
    // event.
    m_timer->setInterval(saveDelayMs);
    connect(m_timer, &QTimer::timeout, this, &WindowStateKeeper::save);
    // Catches a change whose delay is still running when the application ends.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &WindowStateKeeper::save);
    window->installEventFilter(this);
}

bool WindowStateKeeper::restore()
{
    if (!m_window)
        return false;
    // setGeometry() can deliver move and resize events at once; the flag stops the filter from
    // taking them for the user's.
    m_restoring = true;
    m_window->setGeometry(restoredGeometry(m_saved, currentScreens(), m_defaultSize));
    m_restoring = false;
    // Maximizing is left to the caller; the geometry set here is the normal one the window returns
    // to.
    return m_saved && m_saved->maximized;
}

void WindowStateKeeper::save()
{
    // This save covers whatever a pending timer would have written.
    m_timer->stop();
    if (!m_window)
        return;
    SceneWindowState state;
    state.geometry = m_window->normalGeometry().isValid() ? m_window->normalGeometry() : m_window->geometry();
    state.maximized = m_window->isMaximized();
    if (const QScreen *screen = m_window->screen())
        state.screen = screen->name();
    state.libraryInspectorWidth = inspectorWidth();
    // Read afresh, not remembered, so entries written for other scenes since the start survive.
    WindowStates states = readWindowStates(m_path);
    states[m_scene] = state;
    m_saved = state;
    writeWindowStates(m_path, states);
}

bool WindowStateKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && !m_restoring) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            // Moves and resizes before the window is shown are not the user's placement.
            if (m_window->isVisible())
                m_timer->start();
            break;
        case QEvent::Close:
            // Saved at once, without the delay, while the window still exists.
            save();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace shell
