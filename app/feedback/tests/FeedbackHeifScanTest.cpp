// The HEIF scan over files written by heif-enc, and over files put together
// box by box to say what a decoder would be handed: parameter sets in the
// decoder configuration and in an item's own data, grids, and the layouts the
// scan must refuse.
#include "app/feedback/FeedbackHeifScan.h"

#include "tests/support/TemporaryDirectory.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using feedback::FeedbackHeifScan;

// --- files from the tools ------------------------------------------------

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // waitForFinished is also false when the program could not be started, so a missing tool ends
    // up here, as does one still running after 60 seconds. The failure is recorded without leaving
    // the test, hence the false result that callers wrap in ASSERT_TRUE.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(u' ').toStdString() << ": "
                      << process.readAll().toStdString();
        return false;
    }
    return true;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// --- files put together --------------------------------------------------

QByteArray bigEndian(quint64 value, int bytes)
{
    QByteArray out(bytes, '\0');
    // Fills from the last byte towards the first, so bigEndian(0x0102, 4) gives 00 00 01 02. Bits
    // beyond the requested bytes are dropped: 0x10001 in two bytes becomes 00 01.
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xff);
    return out;
}

QByteArray box(const char *type, const QByteArray &body)
{
    // The size field counts its own four bytes and the type's four, so an empty body gives 8.
    // Exactly four characters are taken from type.
    return bigEndian(quint64(8 + body.size()), 4) + QByteArray(type, 4) + body;
}

QByteArray fullBox(const char *type, int version, const QByteArray &body)
{
    return box(type, bigEndian(quint64(version), 1) + bigEndian(0, 3) + body);
}

// Collects bits, most significant first, and turns them into bytes once, at the end: payload()
// adds the stop bit to the same bits, so a second call would give different bytes.
class BitWriter
{
public:
    void bits(quint64 value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            m_bits.push_back((value >> i) & 1);
    }
    void zeros(int count)
    {
        for (int i = 0; i < count; ++i)
            m_bits.push_back(false);
    }
    // Writes an unsigned Exp-Golomb code: value + 1 in binary, after one zero for each bit that
    // follows its leading one. For 3, coded is 4 and length ends at 2, giving 00100; for 0 the
    // code is the single bit 1.
    void unsignedCode(quint64 value)
    {
        // With 64 bits the sum does not wrap for the side of 2^32 - 1 tested below: coded is 2^32
        // and length 32.
        const quint64 coded = value + 1;
        int length = 0;
        while ((coded >> length) > 1)
            ++length;
        zeros(length);
        bits(coded, length + 1);
    }
    // The bits with the stop bit, padded, and emulation prevention bytes
    // where three bytes would read as a start code.
    QByteArray payload()
    {
        bits(1, 1);
        while (m_bits.size() % 8)
            m_bits.push_back(false);
        QByteArray out;
        int zeroRun = 0;
        for (std::size_t i = 0; i < m_bits.size(); i += 8) {
            quint8 byte = 0;
            for (std::size_t b = 0; b < 8; ++b)
                byte = quint8(byte << 1 | (m_bits[i + b] ? 1 : 0));
            // Four zero bytes come out as 00 00 03 00 00: the third finds a run of two, gets the 3
            // put before it and then starts a new run itself.
            if (zeroRun >= 2 && byte <= 3) {
                out += char(3);
                zeroRun = 0;
            }
            out += char(byte);
            zeroRun = byte == 0 ? zeroRun + 1 : 0;
        }
        return out;
    }

private:
    std::vector<bool> m_bits;
};

// The tests initialise this by position, so the order of the members matters: {1920, 1080, 3, 10,
// 2, true} is 4:4:4 at 10 bits with two sub-layers and a window.
struct ParameterSet
{
    quint64 width;
    quint64 height;
    int chromaFormat = 1;
    int depth = 8;
    int subLayers = 0;
    bool conformanceWindow = false;
};

// A sequence parameter set NAL unit up to its bit depths (all a decoder's
// sizes come from), the profile all zeros, so that emulation prevention
// bytes appear.
QByteArray parameterSetUnit(const ParameterSet &set)
{
    BitWriter w;
    w.bits(0, 4);
    w.bits(quint64(set.subLayers), 3);
    w.bits(1, 1);
    w.zeros(96);
    for (int i = 0; i < set.subLayers; ++i)
        w.bits(3, 2); // profile and level present
    // The presence flags are filled up to eight entries of two bits, but only when there are
    // sub-layers: two of them give 4 bits of flags and 12 of filling, then 96 bits each for
    // profile and level.
    if (set.subLayers > 0)
        w.zeros(2 * (8 - set.subLayers));
    for (int i = 0; i < set.subLayers; ++i)
        w.zeros(88 + 8);
    w.unsignedCode(0);
    w.unsignedCode(quint64(set.chromaFormat));
    // The separate colour plane flag exists only for 4:4:4; written for another format, it would
    // shift the width and everything after it.
    if (set.chromaFormat == 3)
        w.bits(0, 1);
    w.unsignedCode(set.width);
    w.unsignedCode(set.height);
    w.bits(set.conformanceWindow ? 1 : 0, 1);
    if (set.conformanceWindow) {
        // The window crops what is shown, not what is coded, so the expected pixel count stays
        // width times height.
        for (int i = 0; i < 4; ++i)
            w.unsignedCode(3);
    }
    w.unsignedCode(quint64(set.depth - 8));
    w.unsignedCode(quint64(set.depth - 8));
    // The NAL type sits in the six bits above the lowest one: 0x42 >> 1 is 33, a sequence
    // parameter set. The header stays outside payload() and ends in 01, so no run of zeros reaches
    // from it into the payload.
    return QByteArray("\x42\x01", 2) + w.payload();
}

// The first slice of a picture, and a supplemental enhancement message.
const QByteArray pictureStart("\x02\x01\x80\x00", 4);
const QByteArray supplement("\x4e\x01\x05\x00", 4);

QByteArray decoderConfiguration(const QList<QByteArray> &units)
{
    // The low two bits of 0x0f hold the length size minus one, so units in item data carry
    // four-byte lengths, as lengthPrefixed() writes them. The twenty zero bytes leave the chroma
    // format and depths at zero, so the figures the tests expect have to come from the units
    // themselves.
    QByteArray body = bigEndian(1, 1) + QByteArray(20, '\0') + bigEndian(0x0f, 1);
    body += bigEndian(1, 1) + bigEndian(0x21, 1) + bigEndian(quint64(units.size()), 2);
    for (const QByteArray &unit : units)
        body += bigEndian(quint64(unit.size()), 2) + unit;
    return box("hvcC", body);
}

QByteArray lengthPrefixed(const QList<QByteArray> &units)
{
    QByteArray out;
    for (const QByteArray &unit : units)
        out += bigEndian(quint64(unit.size()), 4) + unit;
    return out;
}

struct Item
{
    quint32 id;
    const char *type;
    QByteArray data;
    bool inMeta = false;  // in the idat box rather than the mdat
    int extents = 1;      // the data's one extent given this many times
    bool located = true;  // listed in the iloc box
};

struct Layout
{
    std::vector<Item> items;
    QList<QByteArray> properties; // ipco's boxes
    int locationVersion = 1;
    int constructionMethod = -1; // -1: by the item's place
    quint64 offsetShift = 0;     // added to every extent's offset
    bool twoMetas = false;
};

// Writes ftyp, meta and mdat, in that order. The locations inside meta depend on where mdat
// starts, which depends on the size of meta, so meta is built twice: once to measure it and once
// with the real offsets.
QByteArray heifFile(const Layout &layout)
{
    QByteArray infos;
    for (const Item &item : layout.items)
        infos += fullBox("infe", 2, bigEndian(item.id, 2) + bigEndian(0, 2) + QByteArray(item.type, 4) + '\0');
    const QByteArray iinf = fullBox("iinf", 0, bigEndian(quint64(layout.items.size()), 2) + infos);
    QByteArray ipco;
    for (const QByteArray &property : layout.properties)
        ipco += property;
    const QByteArray iprp = box("iprp", box("ipco", ipco));
    QByteArray idat;
    QByteArray mdat;
    for (const Item &item : layout.items)
        (item.inMeta ? idat : mdat) += item.data;

    // The size of the result must not depend on mdatStart, which holds because an offset takes
    // four bytes whatever its value.
    const auto meta = [&](quint64 mdatStart) {
        QByteArray entries;
        quint64 inMdat = 0;
        quint64 inIdat = 0;
        int located = 0;
        for (const Item &item : layout.items) {
            // The skipped item's bytes are still stored, but the running offsets do not move past
            // them, so an unlocated item belongs after the located ones, as in the one case that
            // has it.
            if (!item.located)
                continue;
            ++located;
            entries += bigEndian(item.id, 2);
            const int method = layout.constructionMethod >= 0 ? layout.constructionMethod : (item.inMeta ? 1 : 0);
            // Version 0 has no construction method field. The method is 0 for an offset in the
            // file, 1 for one in idat and 2 for one in another item's data.
            if (layout.locationVersion >= 1)
                entries += bigEndian(quint64(method), 2);
            entries += bigEndian(0, 2) + bigEndian(quint64(item.extents), 2);
            const quint64 offset = (item.inMeta ? inIdat : mdatStart + inMdat) + layout.offsetShift;
            for (int e = 0; e < item.extents; ++e)
                entries += bigEndian(offset, 4) + bigEndian(quint64(item.data.size()), 4);
            (item.inMeta ? inIdat : inMdat) += quint64(item.data.size());
        }
        // 0x44 gives offsets and lengths four bytes each; the zero byte after it says that the
        // entries have neither base offsets nor extent indexes.
        const QByteArray iloc = fullBox("iloc", layout.locationVersion,
                                        bigEndian(0x44, 1) + bigEndian(0, 1)
                                            + bigEndian(quint64(located), 2) + entries);
        return fullBox("meta", 0, iinf + iloc + iprp + (idat.isEmpty() ? QByteArray() : box("idat", idat)));
    };
    const QByteArray ftyp = box("ftyp", QByteArray("heic") + bigEndian(0, 4) + "mif1heic");
    const QByteArray sizing = meta(0);
    // The 8 is the header of mdat, since offsets point at its body.
    const quint64 mdatStart = quint64(ftyp.size() + sizing.size() * (layout.twoMetas ? 2 : 1) + 8);
    const QByteArray metaBox = meta(mdatStart);
    return ftyp + metaBox + (layout.twoMetas ? metaBox : QByteArray()) + box("mdat", mdat);
}

// One HEVC image: its parameter set in the decoder configuration, one picture
// in its data.
Layout oneImage(const ParameterSet &set)
{
    // The tests replace items[0] and properties[0] by index. The ispe size stays 64 by 48 whatever
    // the parameter set says, so the 100 by 80 case, which expects 8000 pixels, would fail if the
    // scan went by ispe and reported 3072.
    return {{{1, "hvc1", lengthPrefixed({supplement, pictureStart})}},
            {decoderConfiguration({parameterSetUnit(set)}), fullBox("ispe", 0, bigEndian(64, 4) + bigEndian(48, 4))}};
}

TEST(FeedbackHeifScanTest, ReadsTheCodedPicturesTheEncoderWrote)
{
    testsupport::TemporaryDirectory directory;
    struct Case
    {
        const char *name;
        QSize size;
        QStringList picture; // convert's arguments
        const char *pngKind;
        QStringList encoder; // heif-enc's arguments
        quint64 bytesPerFourPixels;
    };
    // The last column adds luma and chroma bytes for four pixels: 4 + 1 + 1 at 4:2:0 and 4 + 4 + 4
    // at 4:4:4, doubled at 10 bits because a sample then takes two bytes. The monochrome alpha
    // picture by itself would need 4, so the colour picture's 6 must win.
    const Case cases[] = {
        {"4:2:0", {640, 360}, {"gradient:red-blue"}, "PNG24", {}, 6},
        {"an odd size, padded for the coder", {321, 181}, {"gradient:red-blue"}, "PNG24", {}, 6},
        {"4:4:4", {320, 240}, {"gradient:red-blue"}, "PNG24", {"-p", "chroma=444"}, 12},
        {"10 bits from 16", {64, 48}, {"gradient:red-blue"}, "PNG48", {"-b", "10"}, 12},
        {"with alpha, a second, monochrome picture", {64, 48},
         {"xc:none", "-fill", "red", "-draw", "circle 32,24 32,10"}, "PNG32", {}, 6},
        {"with a thumbnail", {321, 181}, {"gradient:red-blue"}, "PNG24", {"-t", "64"}, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString png = directory.filePath("picture.png");
        const QString heic = directory.filePath("picture.heic");
        const QString size = QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height());
        ASSERT_TRUE(runTool("convert", QStringList{"-size", size} + c.picture + QStringList{QLatin1String(c.pngKind) + ":" + png}));
        ASSERT_TRUE(runTool("heif-enc", c.encoder + QStringList{"-q", "80", "-o", heic, png}));
        const auto scan = FeedbackHeifScan::read(fileBytes(heic));
        ASSERT_TRUE(scan);
        // The encoder pads a picture to whole coding blocks and then shows
        // it (its alpha, its thumbnail) through one-tile grids of its own size.
        const quint64 pixels = quint64(c.size.width()) * quint64(c.size.height());
        // Rounds up to a multiple of 64: 321 by 181 becomes 384 by 192, so the coded picture may
        // have from 58,101 to 73,728 pixels.
        const auto padded = [](int side) { return quint64((side + 63) / 64 * 64); };
        EXPECT_GE(scan->largestPicturePixels, pixels);
        EXPECT_LE(scan->largestPicturePixels, padded(c.size.width()) * padded(c.size.height()));
        EXPECT_EQ(scan->planeBytesPerFourPixels, c.bytesPerFourPixels);
        // An unpadded picture needs no grid, while a padded one needs a grid that restores the
        // shown size. The largest grid is compared because a thumbnail can have a smaller one of
        // its own.
        if (scan->largestPicturePixels == pixels) {
            EXPECT_TRUE(scan->gridPixels.empty());
        } else {
            std::uint64_t largestGrid = 0;
            for (const auto &[id, gridPixels] : scan->gridPixels)
                largestGrid = std::max(largestGrid, gridPixels);
            EXPECT_EQ(largestGrid, pixels);
        }
    }
}

TEST(FeedbackHeifScanTest, CountsEveryParameterSetTheDecoderIsHanded)
{
    struct Case
    {
        const char *name;
        Layout layout;
        quint64 pixels;
        quint64 bytesPerFourPixels;
    };
    // The configuration still says 100 by 80 while the item's data brings 5000 by 4000, so a count
    // of 20,000,000 shows that the scan looks into the data too.
    Layout inBand = oneImage({100, 80});
    inBand.items[0].data = lengthPrefixed({parameterSetUnit({5000, 4000}), pictureStart});
    Layout twoImages = oneImage({100, 80});
    twoImages.items.push_back({2, "hvc1", lengthPrefixed({pictureStart})});
    twoImages.properties.push_back(decoderConfiguration({parameterSetUnit({1920, 1080, 2})}));
    Layout sideData = oneImage({64, 48});
    sideData.items.push_back({3, "Exif", QByteArray(64, 'x')});
    sideData.items.push_back({4, "mime", QByteArray(64, '<')});
    // At 4:4:4 and 10 bits, four pixels take 12 samples of two bytes, hence 24; 4:2:2 at 8 bits
    // gives 4 + 2 + 2, hence 8. The side of 2^32 - 1 times 16 needs more than 32 bits.
    const Case cases[] = {
        {"in the decoder configuration", oneImage({100, 80}), 8000, 6},
        {"in the item's own data, larger than the configuration's", inBand, 20'000'000, 6},
        {"sub-layers, a conformance window, 4:4:4 at 10 bits", oneImage({1920, 1080, 3, 10, 2, true}), 2'073'600, 24},
        {"monochrome", oneImage({64, 64, 0}), 4096, 4},
        {"a 4:2:2 image beside a 4:2:0 one", twoImages, 2'073'600, 8},
        {"Exif and XMP items beside", sideData, 3072, 6},
        {"a side of 2^32 - 1", oneImage({4'294'967'295, 16}), 68'719'476'720, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto scan = FeedbackHeifScan::read(heifFile(c.layout));
        ASSERT_TRUE(scan);
        EXPECT_EQ(scan->largestPicturePixels, c.pixels);
        EXPECT_EQ(scan->planeBytesPerFourPixels, c.bytesPerFourPixels);
    }
}

TEST(FeedbackHeifScanTest, GridCanvasesCountWhateverTheirTilesDeclare)
{
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "32-bit sizes" : "16-bit sizes");
        Layout layout = oneImage({512, 512});
        const quint64 side = wide ? 100'000 : 60'000;
        // Version, flags, then rows and columns each less one, so zeros mean a single tile. The
        // lowest flag bit chooses four-byte sizes over two-byte ones; 60,000 still fits the narrow
        // form. The wide canvas, 100,000 by 50,000, has 5,000,000,000 pixels, more than 32 bits
        // can count.
        const QByteArray grid = bigEndian(0, 1) + bigEndian(wide ? 1 : 0, 1) + bigEndian(0, 2)
            + bigEndian(side, wide ? 4 : 2) + bigEndian(side / 2, wide ? 4 : 2);
        layout.items.push_back({7, "grid", grid, true});
        const auto scan = FeedbackHeifScan::read(heifFile(layout));
        ASSERT_TRUE(scan);
        EXPECT_EQ(scan->largestPicturePixels, 512u * 512u);
        ASSERT_EQ(scan->gridPixels.count(7), 1u);
        EXPECT_EQ(scan->gridPixels.at(7), side * (side / 2));
        // The canvas counts for the grid even where it says it is small; the
        // tile does not make it count for another item.
        EXPECT_GE(scan->decodeBytes(7, QSize(64, 48), false), side * (side / 2) * 3);
        // The bound is 4,194,304 bytes, while the smaller canvas at 3 bytes per pixel comes to
        // 5,400,000,000, so counting the canvas for item 1 would show.
        EXPECT_LT(scan->decodeBytes(1, QSize(512, 512), false), 512u * 512u * 16);
    }
}

TEST(FeedbackHeifScanTest, RefusesWhatItCannotBound)
{
    struct Case
    {
        const char *name;
        QByteArray file;
    };
    // Each variant starts from the same valid layout, so a refusal can be put down to the change
    // it makes; the assertion before the loop confirms that the unchanged file reads.
    const auto variant = [](auto change) {
        Layout layout = oneImage({64, 48});
        change(layout);
        return heifFile(layout);
    };
    const QByteArray whole = heifFile(oneImage({64, 48}));
    const QByteArray parameterSet = parameterSetUnit({64, 48});
    const Case cases[] = {
        {"two pictures in one item",
         variant([](Layout &l) { l.items[0].data = lengthPrefixed({pictureStart, pictureStart}); })},
        {"a picture in the decoder configuration",
         variant([&](Layout &l) { l.properties[0] = decoderConfiguration({parameterSet, pictureStart}); })},
        {"no picture", variant([](Layout &l) { l.items[0].data = lengthPrefixed({supplement}); })},
        {"a parameter set cut short",
         variant([&](Layout &l) { l.properties[0] = decoderConfiguration({parameterSet.first(12)}); })},
        {"chroma format 4", heifFile(oneImage({64, 48, 4}))},
        {"17-bit samples", heifFile(oneImage({64, 48, 1, 17}))},
        {"a width of zero", heifFile(oneImage({0, 48}))},
        {"a NAL unit longer than its item",
         variant([](Layout &l) { l.items[0].data = lengthPrefixed({pictureStart}).chopped(1); })},
        {"an item's data past the end of the file", variant([](Layout &l) { l.offsetShift = 1; })},
        {"one extent read twice, more than the file",
         variant([](Layout &l) {
             // 2000 bytes and their length make 2004, so the two extents add up to 4008, more than
             // the whole file, although each lies within it. A check of each extent by itself
             // would let this pass.
             l.items[0].data = lengthPrefixed({QByteArray(2000, '\x4e')});
             l.items[0].extents = 2;
             l.items.push_back({2, "hvc1", lengthPrefixed({pictureStart})});
         })},
        {"data in another item", variant([](Layout &l) {
             l.items[0].inMeta = true;
             l.constructionMethod = 2;
         })},
        {"an AV1 item", variant([](Layout &l) { l.items.push_back({2, "av01", QByteArray(8, '\0')}); })},
        {"an overlay", variant([](Layout &l) { l.items.push_back({2, "iovl", QByteArray(8, '\0'), true}); })},
        {"a derived image", variant([](Layout &l) { l.items.push_back({2, "iden", {}}); })},
        {"a grid without its data", variant([](Layout &l) { l.items.push_back({2, "grid", {}, true}); })},
        {"an image without a location",
         variant([](Layout &l) { l.items.push_back({2, "hvc1", lengthPrefixed({pictureStart}), false, 1, false}); })},
        {"two meta boxes", variant([](Layout &l) { l.twoMetas = true; })},
        {"location version 3", variant([](Layout &l) { l.locationVersion = 3; })},
        {"the file cut in its meta box", whole.first(whole.indexOf("iprp"))},
        {"nothing", {}},
        {"a PNG signature", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    };
    ASSERT_TRUE(FeedbackHeifScan::read(whole)) << "the file the variants start from";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(FeedbackHeifScan::read(c.file));
    }
}

// Every prefix of a real file reads or is refused without reading past it
// (the sanitized build checks the reads).
TEST(FeedbackHeifScanTest, TruncatedFilesAreRefused)
{
    testsupport::TemporaryDirectory directory;
    const QString png = directory.filePath("picture.png");
    const QString heic = directory.filePath("picture.heic");
    ASSERT_TRUE(runTool("convert", {"-size", "96x64", "gradient:red-blue", png}));
    ASSERT_TRUE(runTool("heif-enc", {"-t", "32", "-o", heic, png}));
    const QByteArray whole = fileBytes(heic);
    ASSERT_TRUE(FeedbackHeifScan::read(whole));
    // Stops one byte short of the whole, which has just been shown to read. Every length is tried,
    // so the cuts fall on box boundaries, where a prefix can look complete, as well as inside
    // boxes.
    for (qsizetype size = 0; size < whole.size(); ++size) {
        // A copy of just the prefix, so that a read past it is caught.
        const QByteArray prefix(whole.constData(), size);
        EXPECT_FALSE(FeedbackHeifScan::read(prefix)) << size << " of " << whole.size() << " bytes";
    }
}

} // namespace
