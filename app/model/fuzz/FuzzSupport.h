#pragma once

// Shared pieces of the model's libFuzzer harnesses: input written to a file
// (the codecs work on paths), the provenance they write, and the checks that
// turn a broken promise into a crash libFuzzer reports.

#include "app/model/FrameProvenance.h"
#include "app/model/XmpPacket.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace fuzzsupport {

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char *what)
{
    if (!condition)
        fail(what);
}

// A private folder for this process, removed again at exit; in memory where
// possible, as every write syncs its file.
inline const QString &folder()
{
    static std::string name;
    static const QString path = [] {
        for (const char *base : {"/dev/shm", "/tmp"}) {
            std::string candidate = std::string(base) + "/quillmote-fuzz-XXXXXX";
            if (::mkdtemp(candidate.data())) {
                name = candidate;
                break;
            }
        }
        if (name.empty())
            fail("no temporary folder");
        std::atexit([] {
            for (const char *leaf : {"/source", "/written"})
                ::unlink((name + leaf).c_str());
            ::rmdir(name.c_str());
        });
        return QString::fromStdString(name);
    }();
    return path;
}

inline QString file(const char *leaf)
{
    return folder() + QLatin1Char('/') + QLatin1String(leaf);
}

// The input as the file "source".
inline QString source(const std::uint8_t *data, std::size_t size)
{
    const QString path = file("source");
    QFile output(path);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || output.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        fail("cannot write the input file");
    return path;
}

// The provenance of seeds/provenance.xmp, which the seed files carry, so that
// writes merge into it instead of only conflicting.
inline const model::FrameProvenance &provenance()
{
    static const model::FrameProvenance value = [] {
        QFile packet(QStringLiteral(QUILLMOTE_FUZZ_SEED_PACKET));
        if (!packet.open(QIODevice::ReadOnly))
            fail("cannot read the seed packet");
        const auto decoded = model::XmpPacket::decode(packet.readAll());
        if (!decoded)
            fail("the seed packet holds no provenance");
        return *decoded;
    }();
    return value;
}

// Read, digest and write through one codec. Whatever write accepts must read
// back as exactly the provenance written, with the image digest unchanged; a
// refused write leaves no file.
template<typename Read, typename Write, typename Digest>
void exerciseCodec(const QString &input, Read &&read, Write &&write, Digest &&digest)
{
    try {
        static_cast<void>(read(input));
    } catch (const std::system_error &) {
    }
    std::optional<QString> inputDigest;
    try {
        inputDigest = digest(input);
    } catch (const model::ProvenanceError &) {
    } catch (const std::system_error &) {
    }

    const QString written = file("written");
    ::unlink(QFile::encodeName(written).constData());
    try {
        write(input, written, provenance());
    } catch (const model::ProvenanceError &) {
        check(!QFile::exists(written), "a refused write left a file");
        return;
    } catch (const std::system_error &) {
        check(!QFile::exists(written), "a failed write left a file");
        return;
    }
    check(read(written) == model::ProvenanceRead{provenance(), std::nullopt, false},
          "a written file does not read back as written");
    check(inputDigest.has_value(), "a file without a digest was written");
    check(digest(written) == *inputDigest, "writing changed the image digest");
    ::unlink(QFile::encodeName(written).constData());
}

} // namespace fuzzsupport
