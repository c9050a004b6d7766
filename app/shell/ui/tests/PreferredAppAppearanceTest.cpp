// The preferred appearance, applied to the whole application from a view in
// any window.
#include "app/shell/ui/PreferredAppAppearance.h"
#include "app/ui-kit/KitColors.h"
#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace {

using preferences::ColorScheme;

// Counts the application-wide palette changes.
class PaletteChanges : public QObject
{
public:
    // The filter sits on the application object, so Qt passes it the events of all objects on the
    // main thread, not just those of qApp. Destroying the QObject removes the filter.
    PaletteChanges() { qApp->installEventFilter(this); }
    // Reading resets the count, so an expectation covers just the changes since the previous
    // take().
    int take() { return std::exchange(m_count, 0); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The receiver is checked as well as the type, because this filter also sees events sent
        // to widgets. A palette event delivered elsewhere would otherwise raise the count for the
        // same change.
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

class PreferredAppAppearanceTest : public ::testing::Test
{
protected:
    // The palette belongs to the process. Without this reset the next fixture would record an
    // overridden palette as `desktop`.
    ~PreferredAppAppearanceTest() override { shell::AppAppearance::apply(std::nullopt); }

    QColor windowColour() const { return QApplication::palette().color(QPalette::Window); }

    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    preferences::Preferences preferences{defaults};
    // Copied before the test body touches the setting, so it holds the palette that "System" must
    // bring back.
    const QPalette desktop = QApplication::palette();
    QWidget window;
    PaletteChanges changes;
};

TEST_F(PreferredAppAppearanceTest, EveryWidgetFollowsTheSetting)
{
    new shell::PreferredAppAppearance(preferences, &window);
    EXPECT_EQ(shell::AppAppearance::current(), std::nullopt);
    EXPECT_EQ(changes.take(), 0);

    preferences.setAppearance(QStringLiteral("Dark"));
    EXPECT_EQ(changes.take(), 1);
    EXPECT_TRUE(kit::KitColors::fromPalette(QApplication::palette()).dark);
    // A window that carries no such view follows too.
    QWidget later;
    EXPECT_TRUE(kit::KitColors::fromPalette(later.palette()).dark);
    // The desktop's accent stays.
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), desktop.color(QPalette::Highlight));

    // Any value other than "System" and "Dark" is light.
    preferences.setAppearance(QStringLiteral("Sepia"));
    EXPECT_EQ(changes.take(), 1);
    EXPECT_EQ(shell::AppAppearance::current(), preferences::ColorScheme::light);
    EXPECT_FALSE(kit::KitColors::fromPalette(QWidget().palette()).dark);

    // Back to the desktop's palette, even though it looks like the light one.
    preferences.setAppearance(QStringLiteral("System"));
    EXPECT_EQ(changes.take(), 1);
    EXPECT_EQ(shell::AppAppearance::current(), std::nullopt);
    EXPECT_EQ(windowColour(), desktop.color(QPalette::Window));
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), desktop.color(QPalette::WindowText));
}

TEST_F(PreferredAppAppearanceTest, TheSameChoiceIsNotSetAgain)
{
    // The choice is stored before a view exists, so the first view applies it as it is created.
    // The second finds Dark already in force, which keeps the count at 1 for two views.
    preferences.setAppearance(QStringLiteral("Dark"));
    new shell::PreferredAppAppearance(preferences, &window);
    QWidget settings;
    auto *second = new shell::PreferredAppAppearance(preferences, &settings);
    EXPECT_EQ(changes.take(), 1);
    second->apply();
    preferences.setAppearance(QStringLiteral("Dark"));
    EXPECT_EQ(changes.take(), 0);
}

TEST_F(PreferredAppAppearanceTest, WaitsUntilItIsInAWindow)
{
    shell::PreferredAppAppearance view(preferences);
    preferences.setAppearance(QStringLiteral("Dark"));
    EXPECT_EQ(changes.take(), 0);
    EXPECT_EQ(windowColour(), desktop.color(QPalette::Window));

    // Entering a window is what applies the choice stored earlier, with a single palette change.
    view.setParent(&window);
    EXPECT_EQ(changes.take(), 1);
    EXPECT_EQ(shell::AppAppearance::current(), preferences::ColorScheme::dark);
    view.setParent(nullptr);
}

} // namespace
