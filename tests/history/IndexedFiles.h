#pragma once
// The files a history index names, checked against the disk: each must be there, and a WAV must
// be as long as its header says. Reads the raw file, so any thread may call it while the store
// writes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace ostrel::test {

// A WAV header with `dataBytes` of silence after it.
inline QByteArray wavBytes(qsizetype dataBytes) {
    QByteArray bytes(44 + dataBytes, '\0');
    char* p = bytes.data();
    std::memcpy(p, "RIFF", 4);
    qToLittleEndian<quint32>(quint32(36 + dataBytes), p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);     // PCM
    qToLittleEndian<quint16>(1, p + 22);     // mono
    qToLittleEndian<quint32>(16000, p + 24); // rate
    qToLittleEndian<quint32>(32000, p + 28); // bytes a second
    qToLittleEndian<quint16>(2, p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(dataBytes), p + 40);
    return bytes;
}

// "<item>/<name>: missing" or "…: truncated" for each file of `historyDir`/index.json that is not
// whole; empty when there is no index yet.
inline QStringList unwrittenIndexedFiles(const QString& historyDir) {
    QFile index(QDir(historyDir).filePath(QStringLiteral("index.json")));
    if (!index.open(QIODevice::ReadOnly)) return {};
    QStringList problems;
    const auto check = [&](const QString& id, const QString& path) {
        const QString full = QFileInfo(path).isAbsolute() ? path : QDir(historyDir).filePath(id + u'/' + path);
        QFile file(full);
        if (!file.open(QIODevice::ReadOnly)) {
            problems << id + u'/' + QFileInfo(path).fileName() + QStringLiteral(": missing");
            return;
        }
        const QByteArray bytes = file.readAll();
        if (bytes.startsWith("RIFF") &&
            (bytes.size() < 8 || qFromLittleEndian<quint32>(bytes.constData() + 4) + 8 != quint32(bytes.size())))
            problems << id + u'/' + QFileInfo(path).fileName() + QStringLiteral(": truncated");
    };
    for (const QJsonValue& value : QJsonDocument::fromJson(index.readAll()).array()) {
        const QJsonObject item = value.toObject();
        const QString id = item.value(u"id").toString();
        for (const char* field : {"audioFilePath", "roiImagePath", "windowScreenshotPath"})
            if (item.contains(QLatin1String(field))) check(id, item.value(QLatin1String(field)).toString());
        // A Quick Answer's envelope names the images it was based on.
        const QJsonObject envelope = item.value(u"quickAnswerContextEnvelope").toObject();
        if (envelope.contains(u"activeWindowFramePath")) check(id, envelope.value(u"activeWindowFramePath").toString());
        for (const QJsonValue& evidence : envelope.value(u"evidenceItems").toArray())
            if (evidence.toObject().contains(u"imageFilename"))
                check(id, evidence.toObject().value(u"imageFilename").toString());
        for (const QJsonValue& name : envelope.value(u"referencePreviewFilenames").toObject())
            check(id, name.toString());
        for (const QJsonValue& name : item.value(u"screenshotPaths").toArray()) check(id, name.toString());
        for (const QJsonValue& path : item.value(u"imageFilePaths").toArray()) check(id, path.toString());
        for (const QJsonValue& material : item.value(u"serializedMaterials").toArray()) {
            const QString kind = material.toObject().value(u"kind").toString();
            if (kind == u"screenshot" || kind == u"imageFile")
                check(id, material.toObject().value(u"filePath").toString());
        }
    }
    return problems;
}

// Reads the index of `historyDir` every 0.2 ms on a thread of its own until stopped, noting
// every file it found named before it was whole.
class IndexWatcher {
public:
    explicit IndexWatcher(QString historyDir)
        : thread_([this, dir = std::move(historyDir)] {
              while (watching_) {
                  const QStringList problems = unwrittenIndexedFiles(dir);
                  if (!problems.isEmpty()) {
                      std::lock_guard lock(mutex_);
                      seen_ << problems;
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~IndexWatcher() { stop(); }
    // Stops reading; what it found, joined.
    QString stop() {
        watching_ = false;
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        seen_.removeDuplicates();
        return seen_.join(QStringLiteral(", "));
    }

private:
    std::atomic<bool> watching_{true};
    std::mutex mutex_;
    QStringList seen_;
    std::thread thread_;
};

} // namespace ostrel::test
