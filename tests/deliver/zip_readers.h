#pragma once
// Archives read back by independent readers: Debian's unzip and Python's
// zipfile, run as child processes.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>
#include <vector>

namespace sonaro::test {

// A sparse file: cheap to make whatever its size.
inline void make_sparse(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
}

// `unzip -t`: status 0 when every entry reads back with a matching CRC.
inline void expect_unzip_ok(const QString& zip) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), QFileInfo(zip).absoluteFilePath()});
    ASSERT_TRUE(p.waitForStarted(10000)) << "unzip is needed";
    ASSERT_TRUE(p.waitForFinished(600000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

// An entry as Python's zipfile reads it. It decodes a name as UTF-8 only
// when flag bit 11 is set, and checks the CRC of every entry it hashes.
struct Seen {
    QString name;
    int method = -1;
    bool utf8 = false;
    QString date;
    qint64 size = 0;
    QByteArray sha1;
};

inline std::vector<Seen> read_back(const QString& zip, bool hash = true) {
    static const char* const script = R"(
import hashlib, json, sys, zipfile
out = []
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        h = hashlib.sha1()
        if sys.argv[2] == "1":
            with z.open(i) as f:
                for b in iter(lambda: f.read(1 << 20), b""):
                    h.update(b)
        out.append({"name": i.filename, "method": i.compress_type, "utf8": bool(i.flag_bits & 0x800),
                    "date": "%04d-%02d-%02d %02d:%02d:%02d" % i.date_time, "size": i.file_size,
                    "sha1": h.hexdigest() if sys.argv[2] == "1" else ""})
print(json.dumps(out))
)";
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script),
                                        QFileInfo(zip).absoluteFilePath(), hash ? QStringLiteral("1") : QStringLiteral("0")});
    std::vector<Seen> out;
    EXPECT_TRUE(p.waitForStarted(10000)) << "python3 is needed";
    EXPECT_TRUE(p.waitForFinished(600000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    for (const QJsonValue v : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        const QJsonObject o = v.toObject();
        auto at = [&o](const char* key) { return o[QLatin1String(key)]; };
        out.push_back({at("name").toString(), at("method").toInt(), at("utf8").toBool(), at("date").toString(),
                       static_cast<qint64>(at("size").toDouble()), at("sha1").toString().toLatin1()});
    }
    return out;
}

}  // namespace sonaro::test
