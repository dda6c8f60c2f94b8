// Zips never read through a link, at any depth: a folder to pack or an extra
// that is a link is refused before anything is written, and a folder or file
// swapped for a link while the archives are written is not followed. Every
// case watches the work folder and the outside folder that the links point
// into, entry by entry.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "model/scan.h"
#include "out_dir.h"
#include "test_support.h"
#include "zip_prepare.h"
#include "zip_readers.h"
#include "zip_set.h"

using namespace sonaro;
using sonaro::test::read_back;
using sonaro::test::tree_snapshot;
using sonaro::test::write_file;

#ifndef _WIN32
namespace {

QString native(const QString& p) { return QDir::toNativeSeparators(p); }

QByteArray sha1(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha1).toHex(); }

const QByteArray SECRET = "a file outside the work that must never be uploaded";

// "{archive}: {entry} | …" for each archive in `folder`, in name order.
QStringList archives_in(const QString& folder) {
    QStringList out;
    for (const QString& zip : QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name)) {
        QStringList names;
        for (const auto& s : read_back(folder + QLatin1Char('/') + zip, false)) names << s.name;
        out << zip + QStringLiteral(": ") + names.join(QStringLiteral(" | "));
    }
    return out;
}

// Removes a link as a link, never what it points to.
void remove_entry(const QString& path) {
    const QFileInfo fi(path);
    if (fi.isSymLink() || fi.isFile()) QFile::remove(path);
    else if (fi.isDir()) QDir(path).removeRecursively();
}

// Whether any entry of any archive in `folder` holds the outside file.
bool holds_secret(const QString& folder) {
    for (const QString& zip : QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files))
        for (const auto& s : read_back(folder + QLatin1Char('/') + zip))
            if (s.sha1 == sha1(SECRET)) return true;
    return false;
}

// 作品A/                  the work: 01.wav, readme.txt (its one extra)
// 作品A_ソナロ出力/       its output folder, where the archives go
// outside/secret.txt      what no archive may hold
class ZipLinks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        work_dir = path(QStringLiteral("作品A"));
        outside = path(QStringLiteral("outside"));
        write_file(work_dir + QStringLiteral("/01.wav"), QByteArray(100, 'w'));
        write_file(work_dir + QStringLiteral("/readme.txt"), "read me");
        write_file(outside + QStringLiteral("/secret.txt"), SECRET);
        rescan();
        out = deliver::default_out_dir(work);
    }
    // Nothing of the work, nor anything a link points to, is ever written.
    void TearDown() override {
        EXPECT_EQ(tree_snapshot(work_dir), work_before) << "the work folder was written";
        EXPECT_EQ(tree_snapshot(outside), outside_before) << "the outside folder was written";
    }
    void rescan() {
        work = scan::scan(work_dir);
        work_before = tree_snapshot(work_dir);
        outside_before = tree_snapshot(outside);
    }
    QString path(const QString& name) const { return QDir(tmp.path()).filePath(name); }
    zip::Extra extra(const QString& rel) const { return {native(work_dir + QLatin1Char('/') + rel), rel, work.path}; }
    zip::Extra readme() const { return extra(QStringLiteral("readme.txt")); }

    QTemporaryDir tmp;
    QString work_dir, outside, out;
    Work work;
    QStringList work_before, outside_before;
};

}  // namespace

// The folders to pack and the extras, each once a link to the outside
// folder (or file) and once a folder (or file) of the same content of its
// own, which packs as it always did.
TEST_F(ZipLinks, LinkedFoldersAndExtrasAreRefusedBeforeAnythingIsWritten) {
    const struct {
        const char* what;
        QString place;  // where the link, or the real thing, stands
        bool file;      // a file rather than a folder
        std::function<void(zip::ZipChoice&)> choose;
        QString named;  // in the refusal
        QStringList packed;  // without the link
    } cases[] = {
        {"the default sales folder", out + QStringLiteral("/販売用"), false,
         [&](zip::ZipChoice& c) { c.sales = out + QStringLiteral("/販売用"); }, native(out + QStringLiteral("/販売用")),
         {QStringLiteral("作品A.zip: 作品A/secret.txt | 作品A/readme.txt")}},
        {"a sales folder named", path(QStringLiteral("s")), false,
         [&](zip::ZipChoice& c) { c.sales = path(QStringLiteral("s")); }, native(path(QStringLiteral("s"))),
         {QStringLiteral("作品A.zip: 作品A/secret.txt | 作品A/readme.txt")}},
        {"the default trial folder", out + QStringLiteral("/体験版"), false,
         [&](zip::ZipChoice& c) { c.trial = out + QStringLiteral("/体験版"); }, native(out + QStringLiteral("/体験版")),
         {QStringLiteral("作品A_体験版.zip: 作品A_体験版/secret.txt | 作品A_体験版/readme.txt")}},
        {"a trial folder named", path(QStringLiteral("t")), false,
         [&](zip::ZipChoice& c) {
             c.sales = path(QStringLiteral("s_real"));
             c.trial = path(QStringLiteral("t"));
         },
         native(path(QStringLiteral("t"))),
         {QStringLiteral("作品A.zip: 作品A/own.txt | 作品A/readme.txt"),
          QStringLiteral("作品A_体験版.zip: 作品A_体験版/secret.txt | 作品A_体験版/readme.txt")}},
        {"an extra's folder", work_dir + QStringLiteral("/おまけ"), false,
         [&](zip::ZipChoice& c) {
             c.sales = path(QStringLiteral("s_real"));
             c.extras.push_back(extra(QStringLiteral("おまけ/secret.txt")));
         },
         QStringLiteral("おまけ/secret.txt"),
         {QStringLiteral("作品A.zip: 作品A/own.txt | 作品A/readme.txt | 作品A/おまけ/secret.txt")}},
        {"an extra", work_dir + QStringLiteral("/notes.txt"), true,
         [&](zip::ZipChoice& c) {
             c.sales = path(QStringLiteral("s_real"));
             c.trial = path(QStringLiteral("s_real"));
             c.trial_extras.push_back(extra(QStringLiteral("notes.txt")));
         },
         QStringLiteral("notes.txt"),
         {QStringLiteral("作品A.zip: 作品A/own.txt | 作品A/readme.txt"),
          QStringLiteral("作品A_体験版.zip: 作品A_体験版/own.txt | 作品A_体験版/readme.txt | 作品A_体験版/notes.txt")}},
    };
    write_file(path(QStringLiteral("s_real/own.txt")), "own");
    for (const auto& c : cases) {
        for (const bool linked : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (linked ? ", linked" : ", not linked"));
            remove_entry(out);
            remove_entry(c.place);
            QDir().mkpath(QFileInfo(c.place).absolutePath());
            if (linked) {
                ASSERT_TRUE(QFile::link(c.file ? outside + QStringLiteral("/secret.txt") : outside, c.place));
            } else {
                // The real thing, with a file of the same name that is its own.
                write_file(c.file ? c.place : c.place + QStringLiteral("/secret.txt"), "own secret.txt");
            }
            rescan();
            zip::ZipChoice choice;
            choice.extras = {readme()};
            choice.trial_extras = {readme()};
            c.choose(choice);
            const QStringList out_before = tree_snapshot(out);

            const zip::ZipPlan p = zip::prepare_zip(work, choice, path(QStringLiteral("zips")));
            if (!linked) {
                ASSERT_FALSE(p.refusal) << p.refusal->message.toStdString();
                const zip::ZipResult r = zip::write_zips(p.archives, p.out_dir, p.replaceable, nullptr);
                EXPECT_TRUE(r.failed.empty());
                EXPECT_EQ(archives_in(p.out_dir), c.packed);
                QDir(p.out_dir).removeRecursively();
                continue;
            }
            ASSERT_TRUE(p.refusal);
            EXPECT_EQ(p.refusal->kind, deliver::Refusal::Kind::Choice);
            EXPECT_TRUE(p.refusal->message.contains(QStringLiteral("リンクです")) ||
                        p.refusal->message.contains(QStringLiteral("リンクか")))
                << p.refusal->message.toStdString();
            EXPECT_TRUE(p.refusal->message.endsWith(QStringLiteral("：") + c.named)) << p.refusal->message.toStdString();
            EXPECT_TRUE(p.archives.empty());
            EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("zips"))));
            EXPECT_EQ(tree_snapshot(out), out_before);

            // The plan alone, written without the refusal, takes nothing
            // from outside either: the link is left out and named.
            QStringList links;
            const auto plans = zip::zip_plans(work, choice, &links);
            EXPECT_FALSE(links.isEmpty());
            zip::write_zips(plans, path(QStringLiteral("unchecked")), {}, nullptr);
            EXPECT_FALSE(holds_secret(path(QStringLiteral("unchecked"))));
            QDir(path(QStringLiteral("unchecked"))).removeRecursively();
        }
    }
}

// A folder or file swapped at the moment the entry before it has been
// packed, after the plan: the swap is not followed, the archive fails
// naming what was swapped, and the archive from an earlier run stays as it
// was. Split, the archives before it are still made.
TEST_F(ZipLinks, AnEntrySwappedWhileWritingIsNotFollowed) {
    const QString s = path(QStringLiteral("s"));
    const auto swap_folder_for = [&](bool link) {
        return [&, link] {
            ASSERT_TRUE(QDir().rename(s + QStringLiteral("/b"), s + QStringLiteral("/b_moved")));
            if (link) ASSERT_TRUE(QFile::link(outside, s + QStringLiteral("/b")));
            else write_file(s + QStringLiteral("/b"), "a file now");
        };
    };
    const auto swap_file = [&] {
        ASSERT_TRUE(QFile::rename(s + QStringLiteral("/b/secret.txt"), s + QStringLiteral("/b/moved.txt")));
        ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.txt"), s + QStringLiteral("/b/secret.txt")));
    };
    const struct {
        const char* what;
        bool split;
        std::function<void()> swap;
        QString failed;  // the archive that fails
        QString reason;
        QStringList made;  // the archives in the folder afterwards, with their entries
    } cases[] = {
        {"a folder swapped for a link", false, swap_folder_for(true), QStringLiteral("作品A.zip"),
         QStringLiteral("（「b」がリンクに置き換えられています。リンクの先は読みません）"),
         {QStringLiteral("作品A.zip: earlier")}},
        {"a folder swapped for a link, split", true, swap_folder_for(true), QStringLiteral("作品A_b.zip"),
         QStringLiteral("（「b」がリンクに置き換えられています。リンクの先は読みません）"),
         {QStringLiteral("作品A_a.zip: 作品A_a/big.wav | 作品A_a/readme.txt"), QStringLiteral("作品A_b.zip: earlier")}},
        {"a file swapped for a link", false, swap_file, QStringLiteral("作品A.zip"),
         QStringLiteral("（「b/secret.txt」がリンクに置き換えられています。リンクの先は読みません）"),
         {QStringLiteral("作品A.zip: earlier")}},
        {"a folder swapped for a file", false, swap_folder_for(false), QStringLiteral("作品A.zip"),
         QStringLiteral("（「b」がフォルダではなくなっています）"), {QStringLiteral("作品A.zip: earlier")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remove_entry(s);
        remove_entry(out);
        write_file(s + QStringLiteral("/a/big.wav"), QByteArray(4096, 'a'));
        write_file(s + QStringLiteral("/b/secret.txt"), "the folder's own secret.txt");
        const QString earlier = out + QLatin1Char('/') + c.failed;
        write_file(earlier, "earlier");
        zip::ZipChoice choice;
        choice.sales = s;
        choice.split = c.split;
        choice.extras = {readme()};
        const zip::ZipPlan p = zip::prepare_zip(work, choice, out);
        ASSERT_FALSE(p.refusal) << p.refusal->message.toStdString();

        bool swapped = false;
        const zip::ZipResult r = zip::write_zips(p.archives, p.out_dir, p.replaceable, nullptr, [&](double, const QString& text) {
            // Right after the entry before the swapped one is packed.
            if (!swapped && text.endsWith(QStringLiteral("/big.wav"))) {
                swapped = true;
                c.swap();
            }
        });
        EXPECT_TRUE(swapped);
        ASSERT_EQ(r.failed.size(), 1u);
        EXPECT_EQ(r.failed[0].name, c.failed);
        EXPECT_EQ(r.failed[0].message, QStringLiteral("ファイルを読み込めません：") +
                                           native(s + QStringLiteral("/b/secret.txt")) + c.reason);
        EXPECT_EQ(r.tally.kept, 1);
        QFile kept(earlier);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("earlier"));
        kept.close();
        // The earlier archive is no zip: it is named apart.
        QFile::remove(earlier);
        QStringList made = archives_in(out);
        made << c.failed + QStringLiteral(": earlier");
        made.sort();
        EXPECT_EQ(made, c.made);
        EXPECT_FALSE(holds_secret(out));
        EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

// The walk lists each folder through the one it was opened from: a root
// given as a link is not walked but named, like any link inside.
TEST_F(ZipLinks, CollectNeitherWalksNorPacksALinkedRoot) {
    const QString linked = path(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(outside, linked));
    QStringList links;
    EXPECT_TRUE(zip::collect(linked, &links).empty());
    EXPECT_EQ(links, QStringList{native(linked)});
    const auto plans = zip::plan(linked, {}, QStringLiteral("作品A"), false);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_TRUE(plans[0].entries.empty());
}
#endif  // _WIN32
