#pragma once

#include "app/model/LibraryRecords.h"
#include "app/onboarding/ui/OnboardingSavedFrameIllustration.h"

#include <QWidget>

#include <functional>

namespace kit {
class QmdButton;
}

namespace onboarding::ui {

class OnboardingCard;

// "Saved to <folder>" after a folder symbol, in the callout font and the
// secondary shade: the name verbatim, wrapped onto at most two lines and cut
// after the second. Its tool tip is the directory's path, verbatim.
class OnboardingSavedToLabel : public QWidget
{
    Q_OBJECT

public:
    explicit OnboardingSavedToLabel(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // The lines shown at `width`: at most two, the second cut when more follows.
    QStringList lines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int textWidth(int width) const;

    QString m_text;
};

// The last onboarding screen, after the first frame was saved: the frame
// celebrated in the header, where it was saved, "View Frame" (Return) and
// "Go to Library". The modal supplies both actions.
class OnboardingSavedFrameView : public QWidget
{
    Q_OBJECT

public:
    OnboardingSavedFrameView(const model::FrameItem &frame, const QString &folderName, bool reduceMotion,
                             std::function<void()> onViewFrame, std::function<void()> onFinish,
                             QWidget *parent = nullptr, OnboardingSavedFrameIllustration::Services services = {});

    // The same screen for a frame saved again (a new revision): the
    // illustration reloads without playing again.
    void setFrame(const model::FrameItem &frame, const QString &folderName);
    const model::FrameItem &frame() const;
    void setReduceMotion(bool reduce);

    // The path of the directory that holds the frame's file.
    static QString directoryPath(const model::FrameItem &frame);

    OnboardingCard *card() const { return m_card; }
    OnboardingSavedFrameIllustration *illustration() const { return m_illustration; }
    OnboardingSavedToLabel *savedTo() const { return m_savedTo; }
    kit::QmdButton *viewFrameButton() const { return m_viewFrame; }
    kit::QmdButton *finishButton() const { return m_finish; }

private:
    OnboardingCard *m_card = nullptr;
    OnboardingSavedFrameIllustration *m_illustration = nullptr;
    OnboardingSavedToLabel *m_savedTo = nullptr;
    kit::QmdButton *m_viewFrame = nullptr;
    kit::QmdButton *m_finish = nullptr;
};

} // namespace onboarding::ui
