#pragma once

#include "app/model/LibraryRecords.h"
#include "app/viewer/InspectorFacts.h"
#include "app/viewer/ui/InspectorRead.h"

#include <QScrollArea>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace shortcuts {
class ShortcutStore;
}

namespace viewer::ui {

class InspectorHeader;
class InspectorRow;

// One frame in the inspector: where it came from, its size and file, its
// folder and how it was captured. The file's format and size are read off
// the main thread, only while the column is shown, once per file revision.
class FrameInfoPanel : public QScrollArea
{
    Q_OBJECT

public:
    FrameInfoPanel(std::function<void()> onClose, QWidget *parent = nullptr);

    void setFrame(const model::FrameItem &frame, const std::optional<QString> &folderName);
    const std::optional<model::FrameItem> &frame() const { return m_frame; }
    void setMetadataActive(bool active);
    void setReducedMotion(bool reduced);
    void setShortcuts(const shortcuts::ShortcutStore *store);
    // Opens a link; absent: the desktop's default handler.
    std::function<void(const QUrl &)> openLink;

    // The file facts shown: those loaded for the current key only.
    std::optional<FrameFileDetails> details() const;
    bool reading() const { return m_read.running().has_value(); }
    // The value of a row by its label, for tests and assistive checks.
    QString valueOf(const QString &label) const;
    bool rowShown(const QString &label) const;
    // The "Open source" link, only while the frame has a web source.
    QLabel *sourceLink() const { return m_sourceLink; }

Q_SIGNALS:
    void detailsChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    void showSourceLink(bool shown);
    void load();
    InspectorRow *addRow(const QString &label);

    std::function<void()> m_onClose;
    std::optional<model::FrameItem> m_frame;
    std::optional<QString> m_folderName;
    bool m_active = true;
    bool m_reducedMotion = false;
    const shortcuts::ShortcutStore *m_shortcuts = nullptr;
    std::optional<FrameFileDetails> m_fileDetails;
    std::optional<QString> m_loadedID;
    InspectorRead<QString, FrameFileDetails> m_read{this};

    QVBoxLayout *m_stack;
    InspectorHeader *m_header;
    QList<InspectorRow *> m_rows;
    InspectorRow *m_sourceRow;
    QLabel *m_sourceLink = nullptr;
    QLabel *m_approximateNote;
    QLabel *m_screenshotNote;
    QLabel *m_warning;
};

} // namespace viewer::ui
