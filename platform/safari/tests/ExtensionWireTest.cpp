// The wire between the browser and the extension's process, over a real
// socket pair: messages and images in one piece or split, and the framing
// faults that drop the peer.

#include "platform/safari/ExtensionWire.h"

#include "platform/LittleEndian.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace platform::safari;
using nlohmann::json;

// Owns both ends of the socket pair: the tests write to fds[0] and read from fds[1]. A value of -1
// marks an end as closed, and the destructor passes over it.
struct WirePair
{
    int fds[2] = {-1, -1};
    WirePair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~WirePair()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void closeSender()
    {
        ::close(fds[0]);
        // Once closed, the number may be given to another descriptor, so it must be forgotten
        // here; otherwise the destructor would close it a second time.
        fds[0] = -1;
    }
};

// The length is passed apart from the text so that a case can declare one that does not match. A
// declared 9 with "{}" gives the bytes 09 00 00 00 and then two of the nine promised.
QByteArray wireFrame(const QByteArray &text, std::uint64_t declaredLength)
{
    QByteArray bytes;
    platform::appendLittleEndian(bytes, declaredLength, 4);
    return bytes + text;
}

QImage wireNoise(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, QRandomGenerator::global()->generate());
    return image;
}

TEST(ExtensionWireTest, MessagesAndImagesArriveWholeAndInOrder)
{
    WirePair pair;
    const QImage image = wireNoise(97, 61);
    const QByteArray png = wire::encodePng(image);
    ASSERT_FALSE(png.isEmpty());
    // A sender on its own thread, so that a message larger than the socket's
    // buffer is read in pieces.
    const std::string large(3 * 1024 * 1024, 'x');
    std::thread sender([&] {
        wire::Writer writer(pair.fds[0]);
        EXPECT_TRUE(writer.send({{"n", 1}}));
        EXPECT_TRUE(writer.send({{"n", 2}}, &png));
        EXPECT_TRUE(writer.send({{"n", 3}, {"text", large}}));
        // Closing after the last message lets the reader's fourth call end with closed instead of
        // waiting. The main thread comes back to this end only in the destructor, after join().
        pair.closeSender();
    });
    wire::Reader reader(pair.fds[1]);
    wire::Message message;
    ASSERT_EQ(reader.next(message), wire::Reader::Outcome::message);
    EXPECT_EQ(message.body, json({{"n", 1}}));
    EXPECT_FALSE(message.image);
    ASSERT_EQ(reader.next(message), wire::Reader::Outcome::message);
    EXPECT_EQ(message.body, json({{"n", 2}}));
    ASSERT_TRUE(message.image);
    const auto decoded = wire::decodePng(*message.image);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->convertToFormat(QImage::Format_ARGB32), image);
    ASSERT_EQ(reader.next(message), wire::Reader::Outcome::message);
    EXPECT_EQ(message.body.value("text", std::string()).size(), large.size());
    EXPECT_EQ(reader.next(message), wire::Reader::Outcome::closed);
    sender.join();
}

TEST(ExtensionWireTest, AMessageWithItsImageMayFillTheCapButNotExceedIt)
{
    WirePair pair;
    // {"imageBytes":N,"n":1} with N of eight digits: 25 bytes of JSON.
    const std::size_t text = json({{"imageBytes", 10000000}, {"n", 1}}).dump().size();
    // The cap covers JSON and image together, so the largest image is the cap less the text. The
    // text is measured with an eight-digit number because the digits of imageBytes count too.
    const QByteArray fits(qsizetype(wire::maxMessageBytes - text), 'p');
    const QByteArray over(fits.size() + 1, 'p');
    std::thread sender([&] {
        wire::Writer writer(pair.fds[0]);
        EXPECT_FALSE(writer.send({{"n", 1}}, &over));
        // Nothing of the refused one went out.
        EXPECT_TRUE(writer.send({{"n", 1}}, &fits));
        EXPECT_TRUE(writer.send({{"n", 2}}));
    });
    wire::Reader reader(pair.fds[1]);
    wire::Message message;
    ASSERT_EQ(reader.next(message), wire::Reader::Outcome::message);
    EXPECT_EQ(message.body, json({{"n", 1}}));
    ASSERT_TRUE(message.image);
    EXPECT_EQ(message.image->size(), fits.size());
    ASSERT_EQ(reader.next(message), wire::Reader::Outcome::message);
    EXPECT_EQ(message.body, json({{"n", 2}}));
    sender.join();
}

TEST(ExtensionWireTest, FramingFaultsDropThePeer)
{
    const std::uint64_t cap = wire::maxMessageBytes;
    // The JSON itself is short and valid. Its image alone would be as large as the cap, so the sum
    // passes the cap by the length of this text.
    const QByteArray object = R"({"imageBytes":)" + QByteArray::number(quint64(cap)) + "}";
    // The object is the first level and the arrays add the rest: nested(3) gives {"a":[[]]}.
    const auto nested = [](int depth) {
        return "{\"a\":" + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "}";
    };
    const QByteArray deepest = nested(wire::maxNestingDepth);
    const QByteArray tooDeep = nested(wire::maxNestingDepth + 1);
    const QByteArray farTooDeep = nested(50000);
    const struct
    {
        const char *what;
        QByteArray bytes;
        wire::Reader::Outcome outcome;
    } cases[] = {
        {"a length over the cap", wireFrame({}, cap + 1), wire::Reader::Outcome::violation},
        {"text that is not JSON", wireFrame("{nope", 5), wire::Reader::Outcome::violation},
        {"JSON that is not an object", wireFrame("[1,2]", 5), wire::Reader::Outcome::violation},
        {"an image that with its message exceeds the cap", wireFrame(object, object.size()),
         wire::Reader::Outcome::violation},
        {"a negative image size", wireFrame(R"({"imageBytes":-1})", 17), wire::Reader::Outcome::violation},
        {"nesting as deep as allowed", wireFrame(deepest, deepest.size()), wire::Reader::Outcome::message},
        {"nesting one level deeper", wireFrame(tooDeep, tooDeep.size()), wire::Reader::Outcome::violation},
        {"nesting fifty thousand levels deep", wireFrame(farTooDeep, farTooDeep.size()),
         wire::Reader::Outcome::violation},
        {"a message cut short", wireFrame("{}", 9), wire::Reader::Outcome::closed},
        {"a header cut short", QByteArray("\x02\x00", 2), wire::Reader::Outcome::closed},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.what);
        WirePair pair;
        // No reader runs yet, so the whole frame must fit into the socket's buffer or this write
        // would block. The largest is the deepest nesting: 4 bytes of header, 6 of object and 2 *
        // 49999 brackets, 100008 in all.
        ASSERT_EQ(::write(pair.fds[0], each.bytes.constData(), std::size_t(each.bytes.size())), each.bytes.size());
        // With the sender gone, an unfinished frame ends as closed. An overlong length must be a
        // violation from its header alone, as no byte of its text follows.
        pair.closeSender();
        wire::Reader reader(pair.fds[1]);
        wire::Message message;
        EXPECT_EQ(reader.next(message), each.outcome);
    }
}

} // namespace
