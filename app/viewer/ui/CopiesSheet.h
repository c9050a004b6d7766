#pragma once

#include "app/viewer/CopiesComparison.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace images {
class ImagePipeline;
}
namespace platform {
class UndoManager;
}

namespace viewer::ui {

// One copy's column: its preview, file name, metadata rows and actions.
class CopiesColumn : public QWidget
{
    Q_OBJECT

public:
    static constexpr int columnWidth = 280;
    static constexpr int previewHeight = 180;

    CopiesColumn(const model::FrameItem &copy, library::LibrarySession &session, QWidget *parent = nullptr);

    const model::FrameItem &copy() const { return m_copy; }
    void setComparison(const QString &label);
    QString valueOf(const QString &label) const;
    QPushButton *favoriteButton() const { return m_favorite; }
    QPushButton *revealButton() const { return m_reveal; }
    QPushButton *inspectButton() const { return m_inspect; }
    bool previewLoaded() const { return m_previewLoaded; }

    std::function<platform::UndoManager *()> undoManager = [] { return nullptr; };
    std::function<void(const QUrl &)> reveal;
    images::ImagePipeline *pipeline = nullptr;
    void loadPreview();

private:
    void fillRows(const QString &comparison);

    model::FrameItem m_copy;
    library::LibrarySession &m_session;
    QLabel *m_preview;
    QWidget *m_rows;
    QPushButton *m_reveal;
    QPushButton *m_favorite;
    QPushButton *m_inspect;
    bool m_previewLoaded = false;
};

// The copies of one capture side by side, compared by the digest of their
// image content without metadata. Shown while the session names a capture
// to compare; closing it in any way clears that.
class CopiesSheet : public QDialog
{
    Q_OBJECT

public:
    static constexpr QSize minimumSheetSize{640, 540};
    static constexpr QSize idealSheetSize{900, 680};

    CopiesSheet(library::LibrarySession &session, const QString &captureID, QWidget *parent = nullptr);

    const QString &captureID() const { return m_captureID; }
    QString subtitle() const;
    bool imagesDifferShown() const;
    QList<CopiesColumn *> columns() const { return m_columns; }
    CopiesDigestRun &digests() { return m_run; }

    std::function<platform::UndoManager *()> undoManager = [] { return nullptr; };
    std::function<void(const QUrl &)> reveal;
    images::ImagePipeline *pipeline = nullptr;

    // Rebuilds the columns from the library when its copies changed.
    void refresh();

    // Shows the sheet while the session names a capture; one at a time.
    static void follow(library::LibrarySession &session, QWidget *window,
                       std::function<void(CopiesSheet *)> configure = {});

protected:
    void done(int result) override;

private:
    void updateLabels();

    library::LibrarySession &m_session;
    QString m_captureID;
    QString m_runKey;
    CopiesDigestRun m_run;
    QLabel *m_subtitle;
    QLabel *m_differ;
    QWidget *m_strip;
    QHBoxLayout *m_stripLayout;
    QList<CopiesColumn *> m_columns;
};

} // namespace viewer::ui
