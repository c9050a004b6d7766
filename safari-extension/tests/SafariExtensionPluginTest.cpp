// The built plug-in, loaded the way the extension's process loads it.

#include "platform/safari/SafariServices.h"
#include "platform/safari/ScriptedSafari.h"

#include <gtest/gtest.h>

#include <QLibrary>
#include <QWidget>

#include <memory>

namespace {

using Factory = platform::safari::ExtensionHandler *(*)();

TEST(SafariExtensionPlugin, ExportsAHandlerFactoryWhoseHandlersAnswerTheBrowser)
{
    QLibrary plugin(QStringLiteral(QUILLMOTE_TEST_SAFARI_PLUGIN));
    ASSERT_TRUE(plugin.load()) << plugin.errorString().toStdString();
    const auto factory = reinterpret_cast<Factory>(plugin.resolve("quillmoteSafariExtensionHandler"));
    ASSERT_NE(factory, nullptr);

    std::unique_ptr<platform::safari::ExtensionHandler> first(factory());
    std::unique_ptr<platform::safari::ExtensionHandler> second(factory());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get()) << "a new handler on every call";

    // Toolbar validation answers before it returns.
    auto window = std::make_shared<platform::safari::ScriptedWindow>();
    bool enabled = false;
    QString badge = QStringLiteral("unset");
    first->validateToolbarItem(platform::safari::Window(window), [&](bool e, const QString &b) {
        enabled = e;
        badge = b;
    });
    EXPECT_TRUE(enabled);
    EXPECT_EQ(badge, QString());

    // The popover is a widget of the plug-in, the same for every handler.
    QObject *popover = first->popoverViewController();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(second->popoverViewController(), popover);
    auto *widget = qobject_cast<QWidget *>(popover);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->size(), QSize(340, 275));
    // The plug-in stays loaded: the process keeps what it created.
}

} // namespace
