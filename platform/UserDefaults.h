#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

class SerialExecutor;

// Typed user settings in one JSON file.
//
// Values are bool, integer (qint64), double, string, data (QByteArray), and
// arrays (QVariantList) and dictionaries (QVariantMap) of those. Reads see
// writes at once; the file is rewritten atomically (0600) after a short delay
// on a writer thread, and synchronously by flush(), which also runs when the
// application quits. A registration layer supplies defaults and is never written.
// A file that cannot be read is moved aside, reported by loadError(), and
// replaced only by the next write. A file that its permissions keep us from
// reading is reported too, but left in place and never written over.
class UserDefaults : public QObject
{
    Q_OBJECT

public:
    // The defaults of this executable: <XDG config>/Quillmote/<bundle identifier>.json.
    // Create it on the main thread.
    static UserDefaults &standard();

    explicit UserDefaults(QString filePath,
                          std::chrono::milliseconds writeDelay = std::chrono::milliseconds(200),
                          QObject *parent = nullptr);
    ~UserDefaults() override;

    const QString &filePath() const { return m_filePath; }
    // One sentence when the file existed but could not be read.
    std::optional<QString> loadError() const;

    // Values used when the key has no stored value. Never written to the file.
    void registerDefaults(const QVariantMap &defaults);

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant value(const QString &key) const;
    // Only the stored value.
    QVariant storedValue(const QString &key) const;
    bool hasStoredValue(const QString &key) const;

    // Typed reads: nothing when the key is absent or holds another type.
    // Integers read as doubles; integral doubles read as integers.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> integerValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const;
    std::optional<QVariantList> arrayValue(const QString &key) const;
    std::optional<QVariantMap> dictionaryValue(const QString &key) const;

    // Stores the value and schedules a write (also when the value is unchanged).
    // An invalid QVariant removes the key. Returns false, storing nothing, for a
    // type outside the supported ones.
    bool setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Writes pending changes now and waits for the file to be on disk.
    void flush();

    // Whether a value can be stored: the supported types, nested.
    static bool isStorable(const QVariant &value);

Q_SIGNALS:
    // The effective value of the key changed (stored or removed).
    void valueChanged(const QString &key);

private:
    void load();
    void scheduleWrite();
    void startWrite();

    QString m_filePath;
    mutable std::mutex m_mutex;
    QVariantMap m_stored;
    QVariantMap m_registered;
    std::optional<QString> m_loadError;
    bool m_readOnly = false;
    bool m_dirty = false;
    QTimer m_writeTimer;
    std::unique_ptr<SerialExecutor> m_writer;
};

} // namespace platform
