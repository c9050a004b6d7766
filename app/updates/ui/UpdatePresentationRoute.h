#pragma once

#include "app/updates/ui/UpdatePermissionView.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <optional>

namespace onboarding {
class OnboardingCoordinator;
}
namespace updates {
class UpdateController;
}

namespace updates::ui {


// Decides when update interface may come up over the library window and
// presents the permission sheet. Update windows are allowed exactly while no
// onboarding step shows; the question is asked, and its sheet shown, only in
// a launch whose onboarding progress was not fresh at start. The sheet stays
// until one of its buttons answers; a step of onboarding withdraws it and the
// end of onboarding brings it back. While the sheet shows, clicks and Tab stay
// on it and the rest of the window is hidden from assistive technology; the
// menu bar stays. Without an onboarding coordinator nothing is ever asked.
// Invisible while no sheet shows.
class UpdatePresentationRoute : public QWidget
{
    Q_OBJECT

public:
    // Covers `host`, whose child it becomes. Its first evaluation runs when
    // the host is first shown (at once when it already is).
    UpdatePresentationRoute(UpdateController &updates, onboarding::OnboardingCoordinator *onboarding, QWidget *host);
    ~UpdatePresentationRoute() override;

    // No onboarding step is showing.
    bool canPresent() const;
    bool sheetShown() const { return m_sheet != nullptr; }
    UpdatePermissionView *sheet() const { return m_sheet; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void evaluate();
    void updateSheet();
    void place();
    void hideWindowFromAssistiveTechnology(bool hidden);

    UpdateController &m_updates;
    QPointer<onboarding::OnboardingCoordinator> m_onboarding;
    QWidget *m_host;
    bool m_evaluated = false;
    std::optional<bool> m_canPresent;
    QPointer<UpdatePermissionView> m_sheet;
    std::optional<QSize> m_hostMinimum;
    QList<QPointer<QWidget>> m_hiddenFromAssistiveTechnology;
};

} // namespace updates::ui
