#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

namespace safariextension {
class SafariPopupModel;
}

namespace safariextension::ui {

class SafariPopupView;

// The extension's toolbar popover: a frameless popup window holding the
// popover's view. Showing it tells the model that the popover appeared (after
// the window's own handling); hiding it tells the model first. Its size starts
// at 340 × 275 and then follows each size the view reports.
class SafariPopupViewController : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize initialSize{340, 275};

    explicit SafariPopupViewController(SafariPopupModel &model, QWidget *parent = nullptr);
    ~SafariPopupViewController() override;

    // The process's popover, made over `model` on first use; later calls
    // return it whatever model they name. It goes away with its model.
    static SafariPopupViewController &shared(SafariPopupModel &model);

    SafariPopupView &view() const { return *m_view; }
    QSize preferredContentSize() const { return m_preferred; }
    void setPreferredContentSize(QSize size);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<SafariPopupModel> m_model;
    SafariPopupView *m_view;
    QSize m_preferred;
    bool m_appeared = false;
};

} // namespace safariextension::ui
