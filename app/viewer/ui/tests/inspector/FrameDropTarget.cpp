// quillmote_frame_drop_target <report.json> [x y]: a separate X client with a
// window that accepts any drop. It writes what it received as JSON (the
// offered formats, the URL list and the sizes of image/png and image/jpeg; the
// bytes themselves go to <report.json>.png and <report.json>.jpeg) and exits 0
// after the first drop, 2 when nothing arrives within 60 s.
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

#include <utility>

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
        for (const auto &[type, name] : {std::pair(QStringLiteral("image/png"), QStringLiteral("png")),
                                         std::pair(QStringLiteral("image/jpeg"), QStringLiteral("jpeg"))}) {
            if (!data->hasFormat(type))
                continue;
            const QByteArray image = data->data(type);
            report.insert(name + QStringLiteral("Bytes"), image.size());
            QFile bytes(m_report + QLatin1Char('.') + name);
            if (bytes.open(QIODevice::WriteOnly))
                bytes.write(image);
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
