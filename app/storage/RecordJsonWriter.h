#pragma once

#include "app/storage/FolderIndexRecords.h"

#include "app/model/FrameProvenance.h"
#include "app/model/LibraryRecords.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace storage {

// Writes the JSON of the cache records straight into a text, without a tree:
// byte for byte what platform::json::encode() writes for their toJson() forms
// (compact, the keys of every object in byte order). A number that is not
// finite throws model::JsonEncodingError, as the tree forms do.
class RecordJsonWriter
{
public:
    explicit RecordJsonWriter(std::string &out) : m_out(out) {}

    void frame(const model::FrameItem &frame);
    void imageInfo(const CachedImageInfo &info);
    void provenance(const model::FrameProvenance &provenance);
    void provenanceRead(const model::ProvenanceRead &read);

    // Object members; the caller gives the keys in byte order.
    void open();
    void close();
    void key(std::string_view name);
    void text(std::string_view name, const QString &value);
    void number(std::string_view name, double value);
    void integer(std::string_view name, std::int64_t value);
    void boolean(std::string_view name, bool value);

private:
    std::string &m_out;
    std::string m_bytes;
    bool m_first = true;
};

} // namespace storage
