// XMP packets with many attributes on one description, within every limit:
// reading and writing them must cost time in proportion to their size. One
// line per attribute count, with the time per attribute (flat when linear)
// beside two peers measured on the same text in the same run: expat alone
// (the floor: tokenizing only) and QXmlStreamReader (whose check for
// duplicate attributes compares each attribute with every earlier one).
#include "app/model/CaptureImageEncoder.h"
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/PNGChunks.h"
#include "app/model/PNGProvenanceCodec.h"
#include "app/model/XmpPacket.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <expat.h>
#include <zlib.h>

#include <ctime>
#include <cstdio>
#include <functional>

namespace {

using namespace model;

FrameProvenance provenance()
{
    FrameProvenance value;
    value.captureID = QStringLiteral("3f2b8c1e-9a4d-4e2f-8b6a-1c2d3e4f5a6b");
    value.sourceID = QStringLiteral("source-1");
    value.capturedAt = Date{757'000'000.25};
    value.timezoneOffsetSeconds = 3600;
    value.creatorTool = QStringLiteral("Quillmote");
    return value;
}

// The provenance packet with `count` foreign attributes on its description.
QByteArray packetWithAttributes(int count)
{
    const QByteArray packet = XmpPacket::packet(provenance(), std::nullopt);
    QByteArray attributes = " xmlns:a=\"urn:a\"";
    for (int i = 0; i < count; ++i)
        attributes += " a:p" + QByteArray::number(i) + "=\"v\"";
    QByteArray result = packet;
    result.insert(result.indexOf("rdf:about=\"\"") + 12, attributes);
    return result;
}

QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray bytes;
    for (int shift : {24, 16, 8, 0})
        bytes.append(char(std::uint32_t(data.size()) >> shift));
    const QByteArray covered = QByteArray(type) + data;
    const std::uint32_t crc = PNGChunks::crc(covered);
    bytes += covered;
    for (int shift : {24, 16, 8, 0})
        bytes.append(char(crc >> shift));
    return bytes;
}

QByteArray tinyPNG()
{
    const QByteArray ihdr("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13);
    const QByteArray raw(4, '\0');
    QByteArray compressed(64, '\0');
    uLongf size = uLongf(compressed.size());
    ::compress(reinterpret_cast<Bytef *>(compressed.data()), &size, reinterpret_cast<const Bytef *>(raw.data()), raw.size());
    compressed.resize(qsizetype(size));
    return PNGChunks::signature() + chunk("IHDR", ihdr) + chunk("IDAT", compressed) + chunk("IEND", {});
}

double threadMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The best of a few runs in CPU time of this thread, so that other load on
// the machine changes the figures little (the writes' waits for the disk are
// not counted).
double milliseconds(const std::function<void()> &work, int repeats = 3)
{
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const double start = threadMilliseconds();
        work();
        best = std::min(best, threadMilliseconds() - start);
    }
    return best;
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

} // namespace

int main()
{
    QTemporaryDir folder;
    const QString png = folder.filePath(QStringLiteral("source.png"));
    const QString jpeg = folder.filePath(QStringLiteral("source.jpg"));
    const QString saved = folder.filePath(QStringLiteral("saved"));
    const QByteArray plainPNG = tinyPNG();
    const QByteArray plainJPEG = CaptureImageEncoder::encode(plainPNG, CaptureImageFormat::jpg, CaptureJPGQuality::high);

    for (const int count : {2'500, 5'000, 10'000, 20'000}) {
        const QByteArray packet = packetWithAttributes(count);
        const QString text = QString::fromUtf8(packet);
        write(png, plainPNG.left(33) + PNGChunks::textChunk(QStringLiteral("XML:com.adobe.xmp"), packet) + plainPNG.mid(33));
        write(jpeg, plainJPEG.left(2) + JPEGProvenanceCodec::encoded(packet) + plainJPEG.mid(2));

        const double read = milliseconds([&] {
            if (XmpPacket::decode(packet) != provenance())
                std::abort();
        });
        const double pngWrite = milliseconds([&] {
            QFile::remove(saved);
            PNGProvenanceCodec::write(png, saved, provenance());
        });
        const double jpegWrite = milliseconds([&] {
            QFile::remove(saved);
            JPEGProvenanceCodec::write(jpeg, saved, provenance());
        });
        const double expatOnly = milliseconds([&] {
            XML_Parser parser = XML_ParserCreateNS("UTF-8", '\x01');
            if (XML_Parse(parser, packet.constData(), int(packet.size()), XML_TRUE) != XML_STATUS_OK)
                std::abort();
            XML_ParserFree(parser);
        });
        const double qtReader = milliseconds(
            [&] {
                QXmlStreamReader reader(text);
                reader.setNamespaceProcessing(true);
                while (!reader.atEnd())
                    reader.readNext();
                if (reader.hasError())
                    std::abort();
            },
            1);
        std::printf("xmp_attributes attributes=%d packet_bytes=%lld read_cpu_ms=%.1f png_write_cpu_ms=%.1f jpeg_write_cpu_ms=%.1f "
                    "read_us_per_attribute=%.2f floor_expat_cpu_ms=%.1f peer_qxmlstreamreader_cpu_ms=%.1f\n",
                    count, static_cast<long long>(packet.size()), read, pngWrite, jpegWrite, read * 1000 / count,
                    expatOnly, qtReader);
    }
    return 0;
}
