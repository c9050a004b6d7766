// Paste in a real X session: the clipboard is written by xclip, another X
// client, and the field reads it through the desktop's clipboard.
#include "app/ui-kit/ui/QmdTextField.h"
#include "app/ui-kit/ui/tests/KitTestSupport.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

// Hands `bytes` to xclip as the clipboard's content of `type`; xclip keeps
// serving it in the background until another client takes the clipboard.
void xclip(const QByteArray &bytes, const QString &type)
{
    QProcess process;
    process.start(QStringLiteral("xclip"),
                  {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type});
    ASSERT_TRUE(process.waitForStarted());
    process.write(bytes);
    process.closeWriteChannel();
    // xclip forks a server and its first process exits.
    ASSERT_TRUE(process.waitForFinished(10000));
    ASSERT_EQ(process.exitCode(), 0);
}

class KitClipboard : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under Xvfb";
        // Take the clipboard back from an earlier case's xclip, which then exits.
        QGuiApplication::clipboard()->clear();
        kittest::useScheme(false);
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        m_field = new kit::QmdTextField(
            {QStringLiteral("Video URL"), QStringLiteral("test.url"), true, false, true, false, 36});
        layout->addWidget(m_field);
        m_window->resize(320, 80);
        m_window->show();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Waits until this process sees what xclip now serves (and no longer
    // what the clipboard held before).
    static bool clipboardHasFormat(const QString &type)
    {
        return QTest::qWaitFor([&] {
            const QMimeData *data = QGuiApplication::clipboard()->mimeData();
            return data && data->hasFormat(type);
        }, 10000);
    }

    static bool clipboardHasText(const QString &text)
    {
        return QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == text; }, 10000);
    }

    std::unique_ptr<QWidget> m_window;
    kit::QmdTextField *m_field = nullptr;
};

TEST_F(KitClipboard, PasteTrimsTextWrittenByXclip)
{
    const QString raw = QStringLiteral("  \t https://video.example/watch?v=4Kq \r\n\n");
    xclip(raw.toUtf8(), QStringLiteral("UTF8_STRING"));
    ASSERT_TRUE(clipboardHasText(raw));
    QTest::mouseClick(m_field->pasteButton(), Qt::LeftButton);
    EXPECT_EQ(m_field->text(), QStringLiteral("https://video.example/watch?v=4Kq"));
    EXPECT_TRUE(m_field->focused());
}

TEST_F(KitClipboard, PasteKeepsInnerLineBreaksAndNonAsciiText)
{
    const QString raw = QStringLiteral("\n Grüße aus Köln\nzweite Zeile \n");
    xclip(raw.toUtf8(), QStringLiteral("UTF8_STRING"));
    ASSERT_TRUE(clipboardHasText(raw));
    m_field->paste();
    EXPECT_EQ(m_field->text(), QStringLiteral("Grüße aus Köln\nzweite Zeile"));
}

TEST_F(KitClipboard, PasteWithoutTextOnTheClipboardOnlyFocuses)
{
    QImage pixel(2, 2, QImage::Format_RGB32);
    pixel.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        pixel.save(&buffer, "PNG");
    }
    xclip(png, QStringLiteral("image/png"));
    ASSERT_TRUE(clipboardHasFormat(QStringLiteral("image/png")));
    m_field->setText(QString());
    m_field->paste();
    EXPECT_EQ(m_field->text(), QString());
    EXPECT_TRUE(m_field->focused());
}

} // namespace
