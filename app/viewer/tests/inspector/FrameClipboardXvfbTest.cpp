// Copy in a real X session: the library's Copy and Copy Link put the frame
// payload on the clipboard, and xclip, another X client, reads it back.
#include "InspectorFixture.h"

#include "app/library/FrameMimeData.h"

#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace inspectortest;
using library::FrameMimeData;

// Runs a program while this process keeps answering clipboard requests.
QByteArray runServing(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    loop.exec();
    EXPECT_EQ(process.state(), QProcess::NotRunning) << program.toStdString();
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

QByteArray xclip(const QString &type)
{
    return runServing(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", type, "-o"});
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ClipboardFixture : InspectorFixture
{
    QString folderPath;

    ClipboardFixture()
    {
        folderPath = directory.path() + QStringLiteral("/Frames folder");
        QDir().mkpath(folderPath);
        session->setFolders({{interior, "Frames", model::Url::fromLocalFile(folderPath), false,
                              model::FolderStatus::ready()}});
    }

    model::FrameItem add(const QString &id, const QString &name, const char *format)
    {
        QImage image(48, 27, QImage::Format_RGB32);
        image.fill(Qt::darkMagenta);
        const QString path = folderPath + QLatin1Char('/') + name;
        EXPECT_TRUE(image.save(path, format));
        model::FrameItem item = frame(id);
        item.url = model::Url::fromLocalFile(path);
        FrameList frames = session->frames();
        frames.append(item);
        session->setFrames(frames);
        return item;
    }
};

class FrameClipboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under Xvfb";
    }
};

TEST_F(FrameClipboard, copyOffersTheFilesToOtherPrograms)
{
    ClipboardFixture f;
    const auto a = f.add("a", "with space.png", "PNG");
    const auto b = f.add("b", "#hash%.png", "PNG");
    const auto c = f.add("c", QStringLiteral("été.jpg"), "JPEG");
    f.session->copyFrames(IdSet{"a", "b", "c"});
    const QByteArray targets = xclip("TARGETS");
    for (const char *type : {"text/uri-list", "x-special/gnome-copied-files"})
        EXPECT_TRUE(targets.contains(type)) << type << "\n" << targets.constData();
    EXPECT_FALSE(targets.contains("image/png"));
    const QByteArray list = xclip("text/uri-list");
    QList<QUrl> urls;
    for (const QByteArray &line : list.split('\n'))
        if (!line.trimmed().isEmpty())
            urls.append(QUrl::fromEncoded(line.trimmed()));
    EXPECT_EQ(urls, (QList<QUrl>{a.url.toQUrl(), b.url.toQUrl(), c.url.toQUrl()}));
    EXPECT_TRUE(xclip("x-special/gnome-copied-files").startsWith("copy\nfile://"));
}

TEST_F(FrameClipboard, aSingleFrameAlsoOffersItsImage)
{
    testsupport::TemporaryDirectory out;
    ClipboardFixture f;
    const auto png = f.add("p", "shot one.png", "PNG");
    f.session->copyFrames(IdSet{"p"});
    EXPECT_TRUE(xclip("TARGETS").contains("image/png"));
    const QString pasted = out.filePath("pasted.png");
    {
        QFile file(pasted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(xclip("image/png"));
    }
    int same = -1;
    runServing("cmp", {pasted, png.url.toLocalFile()}, &same);
    EXPECT_EQ(same, 0);

    const auto jpeg = f.add("j", "shot.jpg", "JPEG");
    f.session->copyFrames(IdSet{"j"});
    const QByteArray targets = xclip("TARGETS");
    EXPECT_TRUE(targets.contains("image/jpeg"));
    EXPECT_TRUE(targets.contains("image/png"));
    EXPECT_EQ(xclip("image/jpeg"), fileBytes(jpeg.url.toLocalFile()));
    const QString converted = out.filePath("converted.png");
    {
        QFile file(converted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(xclip("image/png"));
    }
    int valid = -1;
    const QByteArray report = runServing("pngcheck", {converted}, &valid);
    EXPECT_EQ(valid, 0) << report.constData();
    EXPECT_TRUE(report.contains("(48x27,")) << report.constData();
}

TEST_F(FrameClipboard, copyLinkForOneAndThreeFrames)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(FrameMimeData::links({QUrl("https://video.example/watch?v=1&t=12")}));
    EXPECT_EQ(xclip("text/uri-list").trimmed(), "https://video.example/watch?v=1&t=12");
    EXPECT_EQ(xclip("text/plain"), "https://video.example/watch?v=1&t=12");

    clipboard->setMimeData(FrameMimeData::links(
        {QUrl("https://a.example/1"), QUrl("https://b.example/2"), QUrl("https://c.example/3")}));
    EXPECT_FALSE(xclip("TARGETS").contains("text/uri-list"));
    EXPECT_EQ(xclip("UTF8_STRING"), "https://a.example/1\nhttps://b.example/2\nhttps://c.example/3");
}

} // namespace
