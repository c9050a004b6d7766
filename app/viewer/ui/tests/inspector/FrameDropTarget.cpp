// quillmote_frame_drop_target <report.json> [x y]: a separate X client with a
// window that accepts any drop. It writes what it received as JSON (the
// offered formats, the URL list and the size of image/png; the image/png bytes
// themselves go to <report.json>.png) and exits 0 after the first drop, 2 when nothing arrives within 60 s.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTimer>
#include <QWidget>

namespace {

class DropTarget : public QWidget
{
public:
    explicit DropTarget(QString report) : m_report(std::move(report))
    {
        setWindowTitle(QStringLiteral("Frame drop target"));
        setAcceptDrops(true);
        resize(300, 300);
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent *event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent *event) override
    {
        const QMimeData *data = event->mimeData();
        QJsonObject report;
        report.insert(QStringLiteral("formats"), QJsonArray::fromStringList(data->formats()));
        QJsonArray urls;
        for (const QUrl &url : data->urls())
            urls.append(url.toString(QUrl::FullyEncoded));
        report.insert(QStringLiteral("urls"), urls);
        if (data->hasFormat(QStringLiteral("image/png"))) {
            const QByteArray png = data->data(QStringLiteral("image/png"));
            report.insert(QStringLiteral("pngBytes"), png.size());
            QFile bytes(m_report + QStringLiteral(".png"));
            if (bytes.open(QIODevice::WriteOnly))
                bytes.write(png);
        }
        event->acceptProposedAction();
        QFile file(m_report);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(report).toJson());
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    }

private:
    QString m_report;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 64;
    DropTarget target(QString::fromLocal8Bit(argv[1]));
    if (argc >= 4)
        target.move(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt());
    target.show();
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(2); });
    return app.exec();
}
