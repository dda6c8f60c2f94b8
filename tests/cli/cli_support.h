#pragma once
// Running sonaro-cli as a user runs it, from a program folder of its own: a
// portable copy of the built executable in a temporary folder, so that the
// settings file the test writes there (or leaves out) is the one the run
// reads, and a settings.json left in the build's program folder or in the
// user's folder cannot change results.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "base/json.h"
#include "test_support.h"

namespace sonaro::test {

struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

class CliProgram {
public:
    CliProgram() {
        const QString src = program_bin_dir() + QStringLiteral("/sonaro-cli") + exe_suffix();
        if (!QFile::copy(src, program())) fixture_failed("cannot copy " + src.toStdString());
        // A portable copy: its settings are beside it, never in the user's folder.
        write_file(portable_marker(), {});
    }
    QString portable_marker() const { return dir_.filePath(QStringLiteral("portable")); }
    QString dir() const { return dir_.path(); }
    QString program() const { return dir_.filePath(QStringLiteral("sonaro-cli") + exe_suffix()); }
    QString settings_path() const { return dir_.filePath(QStringLiteral("settings.json")); }
    void write_settings(const QByteArray& json) const { write_file(settings_path(), json); }

    CliRun run(const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               const QString& out_file = QString()) const {
        QProcess p;
        p.setProcessEnvironment(env);
        if (!out_file.isEmpty()) p.setStandardOutputFile(out_file);
        start(p, args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return finished(p);
    }
    // Starts the program without waiting, for tests that act on it while it runs.
    void start(QProcess& p, const QStringList& args) const {
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(program(), args);
        EXPECT_TRUE(p.waitForStarted());
    }
    static CliRun finished(QProcess& p) {
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

private:
    static QString exe_suffix() {
#ifdef _WIN32
        return QStringLiteral(".exe");
#else
        return {};
#endif
    }
    QTemporaryDir dir_;
};

// A member of a JSON object that must be there.
inline const Json& at(const Json& j, const char* key) {
    static const Json null;
    const Json* v = j.find(QString::fromUtf8(key));
    EXPECT_TRUE(v) << key;
    return v ? *v : null;
}

}  // namespace sonaro::test
