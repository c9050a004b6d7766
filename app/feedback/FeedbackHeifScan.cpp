#include "app/feedback/FeedbackHeifScan.h"

#include <algorithm>
#include <array>
#include <vector>

namespace feedback {
namespace {

constexpr std::uint32_t fourcc(const char (&name)[5])
{
    return std::uint32_t(quint8(name[0])) << 24 | std::uint32_t(quint8(name[1])) << 16
        | std::uint32_t(quint8(name[2])) << 8 | std::uint32_t(quint8(name[3]));
}

// Far beyond any limit a caller applies, and small enough that the cost
// arithmetic cannot overflow.
constexpr std::uint64_t largestCountedPixels = std::uint64_t(1) << 40;
// Enough of a parameter set for the fields up to the bit depths.
constexpr std::size_t parameterSetPrefixBytes = 512;

constexpr std::uint8_t sequenceParameterSet = 33;
constexpr std::uint8_t firstNonPictureUnit = 32;

// Item kinds that the decoder turns into pictures by ways the scan does not
// follow; every other kind but HEVC images and grids is never decoded.
constexpr std::array refusedItemTypes = {fourcc("av01"), fourcc("iden"), fourcc("iovl"), fourcc("jpeg"),
                                         fourcc("j2k1"), fourcc("unci"), fourcc("avc1"), fourcc("vvc1"),
                                         fourcc("mski"), fourcc("hvt1"), fourcc("tili")};

// A bounded big-endian reader: reading past the end yields zeros and makes
// it not ok for good.
class Cursor
{
public:
    Cursor() = default;
    Cursor(const quint8 *data, std::uint64_t size) : m_data(data), m_size(size) {}

    bool ok() const { return m_ok; }
    std::uint64_t remaining() const { return m_size - m_position; }
    const quint8 *here() const { return m_data + m_position; }

    std::uint64_t read(int bytes)
    {
        if (!m_ok || std::uint64_t(bytes) > remaining()) {
            m_ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | m_data[m_position++];
        return value;
    }

    Cursor take(std::uint64_t bytes)
    {
        if (!m_ok || bytes > remaining()) {
            m_ok = false;
            return {};
        }
        Cursor part(here(), bytes);
        m_position += bytes;
        return part;
    }

private:
    const quint8 *m_data = nullptr;
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
    bool m_ok = true;
};

// Calls visit(type, body) for each box in turn; false for a box that does not
// fit or when visit refuses.
template<typename Visit>
bool forEachBox(Cursor boxes, Visit &&visit)
{
    while (boxes.remaining() > 0) {
        std::uint64_t size = boxes.read(4);
        const auto type = std::uint32_t(boxes.read(4));
        std::uint64_t header = 8;
        if (size == 1) {
            size = boxes.read(8);
            header = 16;
        } else if (size == 0) {
            size = header + boxes.remaining();
        }
        if (!boxes.ok() || size < header)
            return false;
        Cursor body = boxes.take(size - header);
        if (!boxes.ok() || !visit(type, body))
            return false;
    }
    return true;
}

// Bits of a NAL unit's payload with the emulation prevention bytes removed.
class Bits
{
public:
    explicit Bits(Cursor payload)
    {
        int zeros = 0;
        while (payload.remaining() > 0 && m_bytes.size() < parameterSetPrefixBytes) {
            const auto byte = quint8(payload.read(1));
            if (zeros >= 2 && byte == 3) {
                zeros = 0;
                continue;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            m_bytes.push_back(byte);
        }
    }

    bool ok() const { return m_ok; }

    std::uint64_t bits(int count)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_position >= m_bytes.size() * 8) {
                m_ok = false;
                return 0;
            }
            value = value << 1 | ((m_bytes[m_position / 8] >> (7 - m_position % 8)) & 1);
            ++m_position;
        }
        return value;
    }

    // Exp-Golomb, at most 32 bits of value.
    std::uint64_t unsignedCode()
    {
        int zeros = 0;
        while (m_ok && bits(1) == 0) {
            if (++zeros > 32) {
                m_ok = false;
                return 0;
            }
        }
        return (std::uint64_t(1) << zeros) - 1 + bits(zeros);
    }

private:
    std::vector<quint8> m_bytes;
    std::size_t m_position = 0;
    bool m_ok = true;
};

struct Picture
{
    std::uint64_t pixels = 0;
    std::uint64_t bytesPerFourPixels = 0;
};

// The coded size and sample layout of a sequence parameter set (the payload
// after the two-byte NAL unit header).
std::optional<Picture> parameterSetPicture(Cursor payload)
{
    Bits bits(payload);
    bits.bits(4); // video parameter set
    const auto subLayers = int(bits.bits(3));
    bits.bits(1);
    if (subLayers > 6)
        return std::nullopt;
    // The profile, tier and level: the general part, then each sub-layer's
    // flags, their padding to eight, and the parts they announce.
    bits.bits(96);
    std::array<bool, 8> profilePresent{};
    std::array<bool, 8> levelPresent{};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = bits.bits(1) != 0;
        levelPresent[i] = bits.bits(1) != 0;
    }
    if (subLayers > 0)
        bits.bits(2 * (8 - subLayers));
    for (int i = 0; i < subLayers; ++i) {
        if (profilePresent[i])
            bits.bits(88);
        if (levelPresent[i])
            bits.bits(8);
    }
    bits.unsignedCode(); // sequence parameter set id
    const std::uint64_t chromaFormat = bits.unsignedCode();
    if (chromaFormat == 3)
        bits.bits(1); // separate colour planes: still three full planes
    const std::uint64_t width = bits.unsignedCode();
    const std::uint64_t height = bits.unsignedCode();
    if (bits.bits(1) != 0) {
        for (int i = 0; i < 4; ++i)
            bits.unsignedCode(); // conformance window
    }
    const std::uint64_t lumaDepth = 8 + bits.unsignedCode();
    const std::uint64_t chromaDepth = 8 + bits.unsignedCode();
    if (!bits.ok() || chromaFormat > 3 || width == 0 || height == 0 || lumaDepth > 16 || chromaDepth > 16
        || width > largestCountedPixels / height)
        return std::nullopt;
    const std::uint64_t pixels = width * height;
    const std::uint64_t sample = std::max(lumaDepth, chromaDepth) > 8 ? 2 : 1;
    constexpr std::array<std::uint64_t, 4> quartersPerPixel = {4, 6, 8, 12};
    return Picture{pixels, quartersPerPixel[chromaFormat] * sample};
}

class Scanner
{
public:
    explicit Scanner(QByteArrayView file) : m_file(reinterpret_cast<const quint8 *>(file.data()), file.size()) {}

    std::optional<FeedbackHeifScan> scan()
    {
        int metas = 0;
        const bool read = forEachBox(m_file, [&](std::uint32_t type, Cursor body) {
            if (type != fourcc("meta"))
                return true;
            body.read(4); // version and flags
            return ++metas == 1 && body.ok() && readMeta(body);
        });
        if (!read || metas != 1 || !readItems() || m_pictures == 0)
            return std::nullopt;
        return m_result;
    }

private:
    struct Extent
    {
        int method = 0; // 0: the file, 1: the meta's idat
        std::uint64_t offset = 0;
        std::uint64_t length = 0; // 0: to the end
    };

    bool readMeta(Cursor meta)
    {
        std::array<int, 5> seen{};
        return forEachBox(meta, [&](std::uint32_t type, Cursor body) {
            // A second box of these kinds would make what the decoder reads
            // differ from what the scan read.
            const auto once = [&](int which) { return ++seen[std::size_t(which)] == 1; };
            switch (type) {
            case fourcc("iinf"):
                return once(0) && readItemInfo(body);
            case fourcc("iloc"):
                return once(1) && readLocations(body);
            case fourcc("iprp"):
                return once(2) && readProperties(body);
            case fourcc("idat"):
                m_itemData = body;
                return once(3);
            default:
                return true;
            }
        });
    }

    bool readItemInfo(Cursor info)
    {
        const auto version = info.read(1);
        info.read(3);
        info.read(version == 0 ? 2 : 4); // the count: the boxes that follow are read whatever it says
        return info.ok() && forEachBox(info, [&](std::uint32_t type, Cursor entry) {
            if (type != fourcc("infe"))
                return true;
            const auto entryVersion = entry.read(1);
            entry.read(3);
            if (entryVersion < 2)
                return entry.ok(); // no item type: never an image
            const auto id = std::uint32_t(entry.read(entryVersion == 2 ? 2 : 4));
            entry.read(2); // protection index
            const auto itemType = std::uint32_t(entry.read(4));
            if (!entry.ok()
                || std::find(refusedItemTypes.begin(), refusedItemTypes.end(), itemType) != refusedItemTypes.end())
                return false;
            if (itemType == fourcc("hvc1") || itemType == fourcc("grid"))
                m_types.emplace(id, itemType);
            return true;
        });
    }

    bool readLocations(Cursor locations)
    {
        const auto version = locations.read(1);
        locations.read(3);
        const auto sizes = locations.read(1);
        const int offsetSize = int(sizes >> 4);
        const int lengthSize = int(sizes & 15);
        const auto more = locations.read(1);
        const int baseSize = int(more >> 4);
        const int indexSize = version >= 1 ? int(more & 15) : 0;
        const auto validSize = [](int size) { return size == 0 || size == 4 || size == 8; };
        if (version > 2 || !validSize(offsetSize) || !validSize(lengthSize) || !validSize(baseSize)
            || !validSize(indexSize))
            return false;
        const std::uint64_t count = locations.read(version < 2 ? 2 : 4);
        for (std::uint64_t i = 0; i < count && locations.ok(); ++i) {
            const auto id = std::uint32_t(locations.read(version < 2 ? 2 : 4));
            const int method = version >= 1 ? int(locations.read(2) & 15) : 0;
            const auto reference = locations.read(2);
            const std::uint64_t base = locations.read(baseSize);
            const std::uint64_t extents = locations.read(2);
            if (method > 1 || reference != 0)
                return false;
            auto &list = m_extents[id];
            for (std::uint64_t e = 0; e < extents && locations.ok(); ++e) {
                locations.read(indexSize);
                const std::uint64_t offset = locations.read(offsetSize);
                const std::uint64_t length = locations.read(lengthSize);
                if (offset > UINT64_MAX - base)
                    return false;
                list.push_back({method, base + offset, length});
            }
        }
        return locations.ok();
    }

    bool readProperties(Cursor properties)
    {
        return forEachBox(properties, [&](std::uint32_t type, Cursor body) {
            if (type != fourcc("ipco"))
                return true;
            return forEachBox(body, [&](std::uint32_t property, Cursor box) {
                return property != fourcc("hvcC") || readDecoderConfiguration(box);
            });
        });
    }

    // The decoder is handed every NAL unit of the configuration's arrays
    // before an item's data; none of them may be part of a picture.
    bool readDecoderConfiguration(Cursor configuration)
    {
        configuration.take(22);
        const std::uint64_t arrays = configuration.read(1);
        for (std::uint64_t a = 0; a < arrays && configuration.ok(); ++a) {
            configuration.read(1);
            const std::uint64_t units = configuration.read(2);
            for (std::uint64_t u = 0; u < units && configuration.ok(); ++u) {
                Cursor unit = configuration.take(configuration.read(2));
                if (!configuration.ok() || !readUnit(unit, nullptr))
                    return false;
            }
        }
        return configuration.ok();
    }

    // One NAL unit; counts the pictures it starts when `pictures` is given
    // and refuses any picture data otherwise.
    bool readUnit(Cursor unit, int *pictures)
    {
        const auto header = unit.read(2);
        if (!unit.ok())
            return false;
        const auto type = std::uint8_t((header >> 9) & 63);
        if (type == sequenceParameterSet) {
            const auto picture = parameterSetPicture(unit);
            if (!picture)
                return false;
            m_result.largestPicturePixels = std::max(m_result.largestPicturePixels, picture->pixels);
            m_result.planeBytesPerFourPixels =
                std::max(m_result.planeBytesPerFourPixels, picture->bytesPerFourPixels);
            return true;
        }
        if (type >= firstNonPictureUnit)
            return true;
        // A slice: its first bit tells whether it starts a picture.
        if (!pictures || unit.remaining() == 0)
            return false;
        if (unit.read(1) & 0x80)
            ++*pictures;
        return true;
    }

    // An extent's bytes; nothing when they lie outside their source or the
    // items' data would add up to more than the file (no item shares another's
    // bytes, so this bounds the scan's work by the file's size).
    std::optional<Cursor> extentBytes(const Extent &extent)
    {
        const Cursor source = extent.method == 0 ? m_file : m_itemData;
        const std::uint64_t size = source.remaining();
        if (extent.offset > size)
            return std::nullopt;
        const std::uint64_t length = extent.length == 0 ? size - extent.offset : extent.length;
        if (length > size - extent.offset || length > m_unscanned)
            return std::nullopt;
        m_unscanned -= length;
        return Cursor(source.here() + extent.offset, length);
    }

    // An item's bytes: its one extent where it has one, else its extents
    // copied in turn into `joined`.
    std::optional<Cursor> itemBytes(const std::vector<Extent> &extents, std::vector<quint8> &joined)
    {
        if (extents.size() == 1)
            return extentBytes(extents.front());
        joined.clear();
        for (const Extent &extent : extents) {
            const auto bytes = extentBytes(extent);
            if (!bytes)
                return std::nullopt;
            joined.insert(joined.end(), bytes->here(), bytes->here() + bytes->remaining());
        }
        return Cursor(joined.data(), joined.size());
    }

    bool readItems()
    {
        std::vector<quint8> joined;
        for (const auto &[id, type] : m_types) {
            const auto found = m_extents.find(id);
            if (found == m_extents.end())
                return false;
            const auto bytes = itemBytes(found->second, joined);
            if (!bytes)
                return false;
            Cursor data = *bytes;
            if (type == fourcc("grid")) {
                data.read(1); // version
                const auto flags = data.read(1);
                data.read(2); // rows and columns
                const int side = (flags & 1) ? 4 : 2;
                const std::uint64_t width = data.read(side);
                const std::uint64_t height = data.read(side);
                if (!data.ok() || width * height > largestCountedPixels)
                    return false;
                auto &pixels = m_result.gridPixels[id];
                pixels = std::max(pixels, width * height);
                continue;
            }
            // Length-prefixed NAL units, as the decoder reads them.
            int pictures = 0;
            while (data.remaining() > 0) {
                Cursor unit = data.take(data.read(4));
                if (!data.ok() || !readUnit(unit, &pictures) || pictures > 1)
                    return false;
            }
            m_pictures += pictures;
        }
        return true;
    }

    Cursor m_file;
    Cursor m_itemData;
    std::uint64_t m_unscanned = m_file.remaining();
    std::map<std::uint32_t, std::uint32_t> m_types;
    std::map<std::uint32_t, std::vector<Extent>> m_extents;
    int m_pictures = 0;
    FeedbackHeifScan m_result;
};

} // namespace

std::optional<FeedbackHeifScan> FeedbackHeifScan::read(QByteArrayView file)
{
    return Scanner(file).scan();
}

std::uint64_t FeedbackHeifScan::decodeBytes(std::uint32_t id, QSize size, bool alpha) const
{
    std::uint64_t canvas = std::max(std::uint64_t(std::max(size.width(), 0)) * std::uint64_t(std::max(size.height(), 0)),
                                    largestPicturePixels);
    if (const auto grid = gridPixels.find(id); grid != gridPixels.end())
        canvas = std::max(canvas, grid->second);
    if (canvas > largestCountedPixels)
        return UINT64_MAX;
    const std::uint64_t picture = largestPicturePixels * planeBytesPerFourPixels / 4;
    const std::uint64_t planes = canvas * planeBytesPerFourPixels / 4 + (alpha ? canvas * 2 : 0);
    // The decoder's picture, a copy of it and a byte a pixel of block data;
    // the decoded planes and a transformed copy; the interleaved result.
    return 2 * picture + largestPicturePixels + 2 * planes + canvas * (alpha ? 4 : 3);
}

} // namespace feedback
