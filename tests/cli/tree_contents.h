#pragma once
// What the command-line tests compare of a folder before and after a run:
// every entry with its kind and, for files, a digest of the content.

#ifndef _WIN32
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace sonaro::test {

inline QByteArray sha1(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "unreadable";
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return h.result().toHex();
}

// A FIFO is named, never opened (opening it would wait for a writer).
inline QStringList contents(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString line = QDir(dir).relativeFilePath(path) + QLatin1Char('|');
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) line += QStringLiteral("gone");
        else if (S_ISLNK(st.st_mode)) line += QStringLiteral("link>") + QFileInfo(path).symLinkTarget();
        else if (S_ISDIR(st.st_mode)) line += QStringLiteral("dir");
        else if (S_ISFIFO(st.st_mode)) line += QStringLiteral("fifo");
        else if (S_ISREG(st.st_mode)) line += QStringLiteral("file|") + QString::fromLatin1(sha1(path));
        else line += QStringLiteral("other");
        out << line;
    }
    out.sort();
    return out;
}

}  // namespace sonaro::test
#endif
