#pragma once

// The Extensions, Capture and Appearance pages over a coordinator of a
// temporary library (no browsers), inside the real settings window when a
// test reveals a row.

#include "app/capture/tests/CoordinatorFixture.h"
#include "app/settings/SettingsSearch.h"
#include "app/settings/ui/SettingsContext.h"
#include "app/settings/ui/SettingsReveal.h"
#include "app/settings/ui/SettingsRowShown.h"
#include "app/settings/ui/SettingsView.h"

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

namespace settingspages {

class PagesFixture : public testing::Test
{
protected:
    coordinatortest::World world;

    settings::ui::SettingsContext context()
    {
        settings::ui::SettingsContext context;
        context.preferences = &world.preferences;
        context.capture = world.coordinator.get();
        context.shortcuts = &world.coordinator->shortcuts();
        return context;
    }

    // The window on `page`, as the application builds it.
    std::unique_ptr<settings::ui::SettingsView> window(preferences::SettingsDestination page,
                                                       settings::ui::SettingsContext given = {})
    {
        world.preferences.setSettingsPage(page);
        if (!given.preferences)
            given = context();
        auto view = std::make_unique<settings::ui::SettingsView>(std::move(given));
        view->reveal().setTimings(2000, 20);
        view->show();
        QTest::qWait(10);
        return view;
    }

    // Chooses every search entry of `page`; each must outline the row that
    // carries its target (or the row it is redirected to).
    void expectEveryTargetLands(settings::ui::SettingsView &view, preferences::SettingsDestination page)
    {
        int entries = 0;
        for (const settings::SettingsSearchEntry &entry : settings::SettingsSearch::catalogEntries()) {
            if (entry.page != page)
                continue;
            ++entries;
            view.navigation().activate(entry);
            const QString target = view.navigation().request() ? view.navigation().request()->targetID : QString();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    auto *highlight = view.reveal().currentHighlight();
                    return highlight && highlight->target() && highlight->target()->objectName() == target;
                },
                2000))
                << entry.id.toStdString() << " → " << target.toStdString();
            auto *row = view.page()->findChild<QWidget *>(target);
            ASSERT_TRUE(row) << target.toStdString();
            EXPECT_TRUE(row->isVisibleTo(view.page())) << target.toStdString();
        }
        EXPECT_GT(entries, 0);
    }
};

inline QStringList itemsOf(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items.append(box->itemText(i));
    return items;
}

// Picks the item with this title, as a click in the menu does.
inline void choose(QComboBox *box, const QString &title)
{
    const int index = box->findText(title);
    ASSERT_GE(index, 0) << title.toStdString();
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
}

} // namespace settingspages
