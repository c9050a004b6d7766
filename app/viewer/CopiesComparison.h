#pragma once

#include "app/library/LibrarySession.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace viewer {

// The copies of one capture side by side: their order, whether their
// metadata and their image content agree, and the rows of each column.
namespace CopiesComparison {

using Digests = QHash<QString, QString>;

// The copies sorted by file path (stable).
library::FrameList sorted(library::FrameList copies);
// The provenance records of the copies that have one are not all equal.
bool metadataDiffer(const library::FrameList &copies);
// "3 files · Metadata matches"
QString subtitle(const library::FrameList &copies);
// Changes whenever a copy is added, removed or rewritten.
QString runKey(const library::FrameList &copies);
// Two or more distinct digests among the compared copies.
bool imagesDiffer(const Digests &digests);
// "Not compared", "Different versions present", "Matches compared copies",
// "Waiting for another copy".
QString label(const QString &frameID, const Digests &digests);

// The digest of the image without its embedded metadata; nothing when the
// file cannot be read or its structure is rejected. Blocks: off the main
// thread only.
std::optional<QString> fileDigest(const QString &path, std::stop_token stop = {});

// The labelled rows of a column, in order.
struct Row
{
    QString label;
    QString value;
    friend bool operator==(const Row &, const Row &) = default;
};
QList<Row> rows(const model::FrameItem &copy, const QString &comparison);
// "12.0 seconds", or "Not saved".
QString videoPosition(const model::FrameItem &copy);
// "UTC+05:30", "UTC−05:30" (minus sign), or "Unknown".
QString timezone(const model::FrameItem &copy);

} // namespace CopiesComparison

// Computes the digests of the copies one after another off the main thread;
// a new run cancels the one before, whose results are never stored.
class CopiesDigestRun : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~CopiesDigestRun() override;

    const CopiesComparison::Digests &digests() const { return m_digests; }
    // Starts over for these copies (the digests empty at once).
    void start(const library::FrameList &copies);
    void cancel();
    bool running() const { return m_running; }

Q_SIGNALS:
    void digestsChanged();
    void finished();

private:
    QCoro::Task<void> run(library::FrameList copies, std::shared_ptr<std::stop_source> stop);

    CopiesComparison::Digests m_digests;
    std::shared_ptr<std::stop_source> m_stop;
    bool m_running = false;
};

} // namespace viewer
