/*
 * Holds settings in memory as two maps, stored over registered, and mirrors the stored one to a
 * JSON file. Reads take m_mutex and answer from memory; setValue() and remove() change m_stored,
 * mark it dirty and restart a timer. When the timer fires, startWrite() encodes a snapshot under
 * the lock and posts the bytes to m_writer, so callers need not wait for the disk unless they
 * flush(). Values are normalized on the way in to the types decodeValue() yields, which lets the
 * typed readers test so few types.
 */
#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SerialExecutor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

using json::Json;

const QLoggingCategory &defaultsLog()
{
    return log::category("defaults");
}

// Tags for values JSON cannot hold directly. A dictionary whose only key is a
// tag is wrapped in "$dict" so that it reads back as a dictionary.
constexpr auto kDataTag = "$data";
// Holds one of three texts, nan, inf or -inf; finite numbers are written as plain JSON numbers.
constexpr auto kDoubleTag = "$double";
constexpr auto kDictTag = "$dict";

bool isTag(const std::string &key)
{
    return key == kDataTag || key == kDoubleTag || key == kDictTag;
}

// Must cover each type isStorable() accepts, since any other type falls to the default and is
// written as null.
Json encodeValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        if (std::isnan(number))
            return Json{{kDoubleTag, "nan"}};
        if (std::isinf(number))
            return Json{{kDoubleTag, number > 0 ? "inf" : "-inf"}};
        return number;
    }
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QByteArray:
        return Json{{kDataTag, value.toByteArray().toBase64().toStdString()}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        Json array = Json::array();
        for (const QVariant &element : value.toList())
            array.push_back(encodeValue(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        Json object = Json::object();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[it.key().toStdString()] = encodeValue(it.value());
        // Without the wrapper, a user's dictionary {"$data": "AAEC"} would read back as bytes. It
        // is written as {"$dict": {"$data": "AAEC"}}, and decodeValue() unwraps it with
        // decodeMap(), which does not look at tags on that level.
        if (object.size() == 1 && isTag(object.begin().key()))
            return Json{{kDictTag, object}};
        return object;
    }
    default:
        return nullptr;
    }
}

QVariant decodeValue(const Json &value);

// Decodes the members without testing the object itself for a tag. load() relies on this for the
// root, which startWrite() writes unwrapped: a file whose only setting is named "$data" still
// loads as that setting.
QVariantMap decodeMap(const Json &object)
{
    QVariantMap map;
    for (const auto &[key, element] : object.items())
        map.insert(QString::fromStdString(key), decodeValue(element));
    return map;
}

QVariant decodeValue(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return QVariant::fromValue<qint64>(value.get<qint64>());
    case Json::value_t::number_unsigned: {
        const auto number = value.get<quint64>();
        // The JSON parser gives non-negative integers as unsigned. Up to 9223372036854775807 they
        // become qint64; 9223372036854775808 and above become a double, which may round.
        if (number > quint64(std::numeric_limits<qint64>::max()))
            return double(number);
        return QVariant::fromValue<qint64>(qint64(number));
    }
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::array: {
        QVariantList list;
        for (const Json &element : value)
            list.push_back(decodeValue(element));
        return list;
    }
    case Json::value_t::object: {
        // A tag counts only when it is the sole key and its value has the expected form;
        // otherwise, as with {"$double": "x"}, the object reads as an ordinary dictionary.
        if (value.size() == 1) {
            const auto first = value.begin();
            const std::string &key = first.key();
            const Json &inner = first.value();
            if (key == kDataTag && inner.is_string())
                return QByteArray::fromBase64(QByteArray::fromStdString(inner.get<std::string>()));
            if (key == kDoubleTag && inner.is_string()) {
                const std::string text = inner.get<std::string>();
                if (text == "nan")
                    return std::numeric_limits<double>::quiet_NaN();
                if (text == "inf")
                    return std::numeric_limits<double>::infinity();
                if (text == "-inf")
                    return -std::numeric_limits<double>::infinity();
            }
            if (key == kDictTag && inner.is_object())
                return decodeMap(inner);
        }
        return decodeMap(value);
    }
    default:
        return {};
    }
}

// QVariant's own equality treats NaN as unequal and converts across types;
// stored values compare by type and value here.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    // Comparing encodings makes NaN equal to NaN, also inside lists. The type test is needed as
    // well because JSON numbers 1 and 1.0 compare equal.
    return a.typeId() == b.typeId() && encodeValue(a) == encodeValue(b);
}

// Reduces a value to the types a reload would give, so its type is the same before and after a
// restart: int 5 becomes qint64 5, a QStringList becomes a QVariantList, and nested elements
// follow.
QVariant normalized(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
        return QVariant::fromValue<qint64>(value.toLongLong());
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant &element : value.toList())
            list.push_back(normalized(element));
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = normalized(it.value());
        return map;
    }
    default:
        return value;
    }
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    // Never destroyed: it outlives every controller, and flushes when the application quits.
    static UserDefaults *defaults = [] {
        QString identifier;
        if (const auto &bundle = Bundle::main())
            identifier = bundle->identifier();
        if (identifier.isEmpty())
            identifier = log::subsystem();
        return new UserDefaults(Paths::configDirectory() + QStringLiteral("/Quillmote/") + identifier
                                + QStringLiteral(".json"));
    }();
    return *defaults;
}

UserDefaults::UserDefaults(QString filePath, std::chrono::milliseconds writeDelay, QObject *parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
    , m_writer(std::make_unique<SerialExecutor>(QStringLiteral("Quillmote.defaults")))
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(writeDelay);
    connect(&m_writeTimer, &QTimer::timeout, this, &UserDefaults::startWrite);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &UserDefaults::flush);
    load();
}

UserDefaults::~UserDefaults()
{
    flush();
}

std::optional<QString> UserDefaults::loadError() const
{
    std::lock_guard lock(m_mutex);
    return m_loadError;
}

// Runs from the constructor alone, before other threads can know the object, so it takes no lock.
// It leaves m_stored empty unless the whole file decodes.
void UserDefaults::load()
{
    QByteArray bytes;
    const std::error_code error = readWholeFile(m_filePath, bytes, 64 * 1024 * 1024);
    // No file (or no folder for it) yet: the first write reports whatever stands in the way.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return;
    if (error == std::errc::permission_denied) {
        // Not damaged, only closed to us: keep it, and never write over it.
        m_readOnly = true;
        m_loadError = QStringLiteral("The settings file %1 cannot be read because its permissions do not allow it, "
                                     "so Quillmote uses default settings and will not save changes to them.")
                          .arg(m_filePath);
        qCWarning(defaultsLog).noquote() << *m_loadError;
        return;
    }

    QVariantMap stored;
    bool readable = !error;
    if (readable) {
        try {
            stored = decodeMap(json::parseObject(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
        } catch (const json::DecodingError &) {
            readable = false;
        }
    }
    if (readable) {
        m_stored = std::move(stored);
        return;
    }

    const QString aside = m_filePath + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // QFile::rename() does not overwrite, so a file already kept under that name survives and the
    // message names the original path instead.
    const bool moved = QFile::rename(m_filePath, aside);
    m_loadError = moved
        ? QStringLiteral("The settings file could not be read and was kept as %1; default settings are in use.")
              .arg(aside)
        : QStringLiteral("The settings file %1 could not be read; default settings are in use.").arg(m_filePath);
    qCWarning(defaultsLog).noquote() << *m_loadError;
}

// Merges into earlier registrations, the later value winning for a repeated key. No valueChanged()
// is emitted, even when the effective value changes.
void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    std::lock_guard lock(m_mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), normalized(it.value()));
}

QVariant UserDefaults::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_stored.find(key); it != m_stored.end())
        return it.value();
    return m_registered.value(key);
}

QVariant UserDefaults::storedValue(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_stored.value(key);
}

bool UserDefaults::hasStoredValue(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_stored.contains(key);
}

// Like the other typed readers, calls value() without holding m_mutex, which value() locks itself
// and which is not recursive. A stored value of the wrong type hides the registered one: stored
// "yes" over a registered true gives nothing.
std::optional<bool> UserDefaults::boolValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> UserDefaults::integerValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        // The bound lies below 2^63, about 9.223e18, so the cast cannot overflow. 3.0 gives 3;
        // 3.5, NaN and infinities give nothing.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return qint64(d);
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong)
        return v.toDouble();
    return std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> UserDefaults::dataValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QVariantList> UserDefaults::arrayValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return v.toList();
}

std::optional<QVariantMap> UserDefaults::dictionaryValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

// Containers are checked to any depth: one unsupported element, such as an invalid QVariant or a
// quint64, refuses the whole value, while an empty container passes.
bool UserDefaults::isStorable(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.begin(), list.end(), isStorable);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return std::all_of(map.begin(), map.end(), isStorable);
    }
    default:
        return false;
    }
}

bool UserDefaults::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        remove(key);
        return true;
    }
    if (!isStorable(value)) {
        qCWarning(defaultsLog).noquote()
            << QStringLiteral("The setting \"%1\" was not changed because a value of type %2 cannot be stored.")
                   .arg(key, QString::fromLatin1(value.typeName()));
        return false;
    }
    bool changed;
    {
        std::lock_guard lock(m_mutex);
        // The comparison is with the effective value, not just the stored one. With 10 registered
        // and nothing stored, setting 10 emits nothing but still stores it, so a later
        // registration of 20 leaves the setting at 10.
        const QVariant before = m_stored.contains(key) ? m_stored.value(key) : m_registered.value(key);
        const QVariant after = normalized(value);
        changed = !sameValue(before, after);
        m_stored.insert(key, after);
        m_dirty = true;
    }
    // From here on the lock is released, so a slot on valueChanged() can read or set values
    // without deadlock.
    scheduleWrite();
    if (changed)
        Q_EMIT valueChanged(key);
    return true;
}

void UserDefaults::remove(const QString &key)
{
    bool changed;
    {
        std::lock_guard lock(m_mutex);
        if (!m_stored.contains(key))
            return;
        const QVariant before = m_stored.take(key);
        // Removal uncovers the registered value: a stored 5 over a registered 10 emits, a stored
        // 10 does not.
        changed = !sameValue(before, m_registered.value(key));
        m_dirty = true;
    }
    scheduleWrite();
    if (changed)
        Q_EMIT valueChanged(key);
}

// A QTimer may be started only from its own thread, so other threads queue the call. Each start
// restarts the countdown: with 200 ms, changes at 0 and 150 ms lead to one write at about 350 ms.
void UserDefaults::scheduleWrite()
{
    if (QThread::currentThread() == thread())
        m_writeTimer.start();
    else
        QMetaObject::invokeMethod(&m_writeTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void UserDefaults::startWrite()
{
    QByteArray bytes;
    {
        std::lock_guard lock(m_mutex);
        // A read-only store keeps its changes in memory, where reads see them.
        if (!m_dirty || m_readOnly)
            return;
        // Cleared together with the snapshot, so a change made after the lock is released marks
        // the store dirty again.
        m_dirty = false;
        Json root = Json::object();
        for (auto it = m_stored.begin(); it != m_stored.end(); ++it)
            root[it.key().toStdString()] = encodeValue(it.value());
        // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw.
        bytes = QByteArray::fromStdString(root.dump(2, ' ', false, Json::error_handler_t::replace));
        bytes.append('\n');
    }
    // Captures copies of the path and bytes rather than this, so the task touches no member and
    // needs no lock.
    m_writer->post([path = m_filePath, bytes = std::move(bytes)] {
        const QString directory = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(directory)) {
            qCWarning(defaultsLog).noquote()
                << QStringLiteral("The settings folder %1 cannot be created, so settings will not be saved.")
                       .arg(directory);
            return;
        }
        if (const std::error_code error = writeFileAtomically(path, bytes, 0600))
            qCWarning(defaultsLog).noquote()
                << QStringLiteral("The settings file %1 cannot be written (%2), so changed settings will not be saved.")
                       .arg(path, QString::fromStdString(error.message()));
    });
}

// Belongs on the object's thread, since it stops the timer. Stopping first drops the delayed write
// that startWrite() makes at once; waitForIdle() also covers writes posted earlier, even when
// nothing is dirty now.
void UserDefaults::flush()
{
    m_writeTimer.stop();
    startWrite();
    m_writer->waitForIdle();
}

} // namespace platform
