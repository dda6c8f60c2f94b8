// The archive set of a work: what the window and the command line plan,
// and how they write it (progress over all archives, cancellation).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

#include "base/errors.h"
#include "checks/findings.h"
#include "model/scan.h"
#include "out_dir.h"
#include "test_support.h"
#include "zip_readers.h"
#include "zip_set.h"

using namespace sonaro;
using sonaro::test::tree_snapshot;
using sonaro::test::write_file;

namespace sonaro::zip {
// Failures show the flags as 0 and 1.
void PrintTo(const ExtraTicks& t, std::ostream* os);
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExtraTicks. Sales ticks {true, false, true} with trial ticks {true, true, true} print as "sales
// 101 trial 111".
void PrintTo(const ExtraTicks& t, std::ostream* os) {
    // Walks pointers to the two vectors so that the label can be picked by address. Comparing
    // contents would label both as sales whenever the two lists hold the same ticks.
    for (const auto* flags : {&t.sales, &t.trial}) {
        *os << (flags == &t.sales ? "sales " : " trial ");
        for (bool b : *flags) *os << (b ? '1' : '0');
    }
}
}  // namespace sonaro::zip

namespace {

// Keeps the order of the plans, so comparing the result checks the order of the archives as well
// as their names.
QStringList file_names(const std::vector<zip::ArchivePlan>& plans) {
    QStringList out;
    for (const auto& p : plans) out << p.file_name;
    return out;
}

// A small work with one audio file, one usable extra and one junk file, and beside it an output
// folder whose sales side has two subfolders and whose trial side has a single file. A split
// therefore gives two sales archives, and the trial adds a third. GoogleTest builds a new fixture
// for each test, so a test may delete or add files without touching the next one.
class ZipSet : public ::testing::Test {
protected:
    void SetUp() override {
        work_dir = QDir(tmp.path()).filePath(QStringLiteral("作品A"));
        write_file(work_dir + QStringLiteral("/01.wav"), QByteArray(100, 'w'));
        write_file(work_dir + QStringLiteral("/readme.txt"), "r");
        write_file(work_dir + QStringLiteral("/desktop.ini"), "junk");
        // The scan has to follow the writes above, or the work would lack these files. The output
        // folder below is in turn derived from the scanned work.
        work = scan::scan(work_dir);
        base = deliver::default_out_dir(work);
        // The byte counts matter: with the one-byte readme.txt the sales side adds up to 4001 and
        // the trial to 501, which the limit test relies on. Changing a size here means changing
        // the limits there.
        write_file(base + QStringLiteral("/販売用/wav/01.wav"), QByteArray(3000, 'a'));
        write_file(base + QStringLiteral("/販売用/mp3/01.mp3"), QByteArray(1000, 'b'));
        write_file(base + QStringLiteral("/体験版/t.mp3"), QByteArray(500, 'c'));
        // The state that TearDown compares with. A test that changes the work folder on purpose
        // must take this snapshot again.
        before = tree_snapshot(work_dir);
    }
    // Runs even when an ASSERT has ended the test body early, so a failing test still reports a
    // changed work folder.
    void TearDown() override { EXPECT_EQ(tree_snapshot(work_dir), before); }

    // The usual choice, from which the tests then alter single fields. With trial false, c.trial
    // stays unset, so no trial archive is asked for. The extras are worked out from the current
    // `work` on each call, so a test that rescans must do so before calling this.
    zip::ZipChoice choice(bool split = false, bool trial = true) const {
        zip::ZipChoice c;
        c.sales = base + QStringLiteral("/販売用");
        c.split = split;
        if (trial) c.trial = base + QStringLiteral("/体験版");
        c.extras = zip::work_extras(work);
        // A copy, so a later change to one list of extras leaves the other as it was.
        c.trial_extras = c.extras;
        return c;
    }

    QTemporaryDir tmp;
    QString work_dir, base;
    Work work;
    QStringList before;
};

TEST_F(ZipSet, SalesArchivesThenTheTrialEachWithTheExtras) {
    ASSERT_EQ(zip::work_extras(work).size(), 1u);  // readme.txt: no audio, no junk
    auto plans = zip::zip_plans(work, choice());
    EXPECT_EQ(file_names(plans), (QStringList{QStringLiteral("作品A.zip"), QStringLiteral("作品A_体験版.zip")}));
    // Extras come after the files of the packed folder, so the last entry shows whether an archive
    // got its extra. The checks below use back() in the same way.
    EXPECT_EQ(plans[1].entries.back().name, QStringLiteral("作品A_体験版/readme.txt"));

    plans = zip::zip_plans(work, choice(true));
    // Splitting cuts the sales folder into one archive per subfolder, in name order, while the
    // trial stays whole and comes last.
    EXPECT_EQ(file_names(plans), (QStringList{QStringLiteral("作品A_mp3.zip"), QStringLiteral("作品A_wav.zip"),
                                              QStringLiteral("作品A_体験版.zip")}));
    for (const auto& p : plans) EXPECT_TRUE(p.entries.back().name.endsWith(QStringLiteral("/readme.txt")));

    // Each kind gets its own extras.
    zip::ZipChoice own = choice();
    // Only the trial's list is emptied: the sales archive must still end with readme.txt, and the
    // trial must shrink to its one audio file.
    own.trial_extras.clear();
    plans = zip::zip_plans(work, own);
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].entries.back().name, QStringLiteral("作品A/readme.txt"));
    ASSERT_EQ(plans[1].entries.size(), 1u);
    EXPECT_EQ(plans[1].entries[0].name, QStringLiteral("作品A_体験版/t.mp3"));
    own = choice();
    own.extras.clear();
    plans = zip::zip_plans(work, own);
    // With no sales extras the last entry is the last packed file. The mp3 folder sorts before
    // wav, so that is wav/01.wav.
    EXPECT_EQ(plans[0].entries.back().name, QStringLiteral("作品A/wav/01.wav"));
    EXPECT_EQ(plans[1].entries.back().name, QStringLiteral("作品A_体験版/readme.txt"));

    // Missing folders are left out; with neither there is no plan.
    zip::ZipChoice none = choice(false, false);
    none.sales = base + QStringLiteral("/nothere");
    EXPECT_TRUE(zip::zip_plans(work, none).empty());
    // The sales folder is still missing here, which shows that the trial is planned without it.
    none.trial = base + QStringLiteral("/体験版");
    EXPECT_EQ(file_names(zip::zip_plans(work, none)), QStringList{QStringLiteral("作品A_体験版.zip")});
}

// Turns separators into "/" so that the expected lists can be written the same way on every
// platform. The order of the extras is kept.
QStringList rels_of(const std::vector<zip::Extra>& extras) {
    QStringList out;
    for (const auto& e : extras) out << QDir::fromNativeSeparators(e.rel);
    return out;
}

// A work made of these files (rel paths), scanned.
Work work_of(const QString& dir, const QStringList& files) {
    // One byte is enough content, since the tests that use this look at which files are offered
    // and ticked, not at what they hold.
    for (const QString& f : files) write_file(dir + QLatin1Char('/') + f, "x");
    return scan::scan(dir);
}

// The sales archives start with every extra; the trial archive only with the
// texts and documents at the top and the cover: whatever else is in the
// work is likely what buyers pay for.
TEST(ZipExtras, DefaultsGiveTheTrialOnlyTopDocumentsAndTheCover) {
    // In the first case 12 files give 11 extras, of which the trial gets seven. Left out are
    // banner.png (cover.jpg is the cover), data.csv and both files in the subfolder.
    const struct {
        const char* what;
        QStringList files;
        // Must be written in the order that QStringList::sort gives, by character code:
        // "Credits.TXT" before "cover.jpg", Japanese names last.
        QStringList trial;
    } cases[] = {
        {"documents at the top, cover at the top",
         {QStringLiteral("01.wav"), QStringLiteral("readme.txt"), QStringLiteral("Credits.TXT"),
          QStringLiteral("台本.docx"), QStringLiteral("notes.md"), QStringLiteral("page.html"),
          QStringLiteral("manual.pdf"), QStringLiteral("cover.jpg"), QStringLiteral("banner.png"),
          QStringLiteral("data.csv"), QStringLiteral("おまけ/壁紙.png"), QStringLiteral("おまけ/台本.pdf")},
         {QStringLiteral("Credits.TXT"), QStringLiteral("cover.jpg"), QStringLiteral("manual.pdf"),
          QStringLiteral("notes.md"), QStringLiteral("page.html"), QStringLiteral("readme.txt"),
          QStringLiteral("台本.docx")}},
        {"cover in a folder",
         {QStringLiteral("01.wav"), QStringLiteral("readme.txt"), QStringLiteral("画像/a.png"),
          QStringLiteral("画像/jacket.png")},
         {QStringLiteral("readme.txt"), QStringLiteral("画像/jacket.png")}},
        {"nothing at the top but audio", {QStringLiteral("01.wav"), QStringLiteral("おまけ/notes.txt")}, {}},
        {"a bonus image that is the cover only for want of one stays out",
         {QStringLiteral("01.wav"), QStringLiteral("readme.txt"), QStringLiteral("おまけ/壁紙.png")},
         {QStringLiteral("readme.txt")}},
        {"the only image, at the top, is the cover",
         {QStringLiteral("01.wav"), QStringLiteral("main.png"), QStringLiteral("おまけ/壁紙.png")},
         {QStringLiteral("main.png")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, or files of an earlier case would be scanned into the next
        // work.
        QTemporaryDir tmp;
        const Work work = work_of(tmp.filePath(QStringLiteral("作品")), c.files);
        const auto offered = zip::work_extras(work);
        // Holds because each case lists exactly one audio file. A case with none or two would need
        // another count.
        ASSERT_EQ(offered.size(), static_cast<std::size_t>(c.files.size() - 1));  // all but the audio
        const zip::ExtraTicks t = zip::default_ticks(work, offered);
        EXPECT_EQ(t.sales, std::vector<bool>(offered.size(), true));
        // The ticks are matched to the extras by position, so both must come from the same offered
        // list. Sorting the result leaves the test independent of the order in which extras are
        // offered.
        QStringList trial = rels_of(zip::ticked(offered, t.trial));
        trial.sort();
        EXPECT_EQ(trial, c.trial);
    }
}

// A choice is remembered per work with the extras offered then; an extra
// added since gets its default; a choice equal to the defaults leaves no
// entry, and the works not zipped for longest go first.
TEST(ZipExtras, RememberedPerWorkUntilItEqualsTheDefaults) {
    QTemporaryDir tmp;
    const Work work = work_of(tmp.filePath(QStringLiteral("作品")),
                              {QStringLiteral("01.wav"), QStringLiteral("readme.txt"), QStringLiteral("cover.png"),
                               QStringLiteral("おまけ/壁紙.png")});
    auto offered = zip::work_extras(work);
    // Pins the positions that the tick lists below refer to: 0 is cover.png, 1 is readme.txt, 2 is
    // the image in the subfolder.
    ASSERT_EQ(rels_of(offered), (QStringList{QStringLiteral("cover.png"), QStringLiteral("readme.txt"),
                                             QStringLiteral("おまけ/壁紙.png")}));
    Settings kept;
    const zip::ExtraTicks defaults{{true, true, true}, {true, true, false}};
    // Nothing has been stored yet, so the defaults come back: everything for sales, and all but
    // the subfolder's image for the trial.
    EXPECT_EQ(zip::remembered_ticks(kept, work, offered), defaults);

    // Differs from the defaults in both directions: readme.txt is taken out of the sales archives,
    // and the subfolder's image is added to the trial.
    const zip::ExtraTicks mine{{true, false, true}, {true, true, true}};
    // The result tells whether the settings changed, so repeating the same choice gives false.
    EXPECT_TRUE(zip::remember_ticks(kept, work, offered, mine));
    EXPECT_FALSE(zip::remember_ticks(kept, work, offered, mine));  // nothing new
    const ZipExtrasChoice* stored = kept.zip_extras.find(checks::work_key(work));
    ASSERT_TRUE(stored);
    // The choice is stored by path, not by position, so it survives a change in the list. The
    // offered paths are kept too: they tell an extra that was unticked from one that did not exist
    // yet.
    EXPECT_EQ(stored->offered, (QStringList{offered[0].rel, offered[1].rel, offered[2].rel}));
    EXPECT_EQ(stored->sales, (QStringList{offered[0].rel, offered[2].rel}));
    EXPECT_EQ(stored->trial, stored->offered);
    EXPECT_EQ(zip::remembered_ticks(kept, work, offered), mine);

    // Another work is not affected.
    const Work other = work_of(tmp.filePath(QStringLiteral("作品B")), {QStringLiteral("readme.txt")});
    EXPECT_EQ(zip::remembered_ticks(kept, other, zip::work_extras(other)), (zip::ExtraTicks{{true}, {true}}));

    // A file added since the choice was made gets its default ticks.
    write_file(tmp.filePath(QStringLiteral("作品/credits.txt")), "c");
    // The earlier `work` is a scan from before the file was added, so the folder is scanned again.
    const Work grown = scan::scan(work.path);
    offered = zip::work_extras(grown);
    // credits.txt sorts into position 1 and moves readme.txt to 2 and the image to 3. Ticks
    // remembered by position would now land on the wrong files.
    ASSERT_EQ(rels_of(offered), (QStringList{QStringLiteral("cover.png"), QStringLiteral("credits.txt"),
                                             QStringLiteral("readme.txt"), QStringLiteral("おまけ/壁紙.png")}));
    // For sales, readme.txt at position 2 stays unticked as chosen, and the new credits.txt at 1
    // is ticked by default. For the trial, credits.txt is ticked as a document at the top, and the
    // image keeps the tick it was given.
    EXPECT_EQ(zip::remembered_ticks(kept, grown, offered),
              (zip::ExtraTicks{{true, true, false, true}, {true, true, true, true}}));

    // Back to the defaults: the entry goes.
    EXPECT_TRUE(zip::remember_ticks(kept, grown, offered, zip::default_ticks(grown, offered)));
    EXPECT_TRUE(kept.zip_extras.empty());
    // The entry is already gone, so asking for the defaults again changes nothing.
    EXPECT_FALSE(zip::remember_ticks(kept, grown, offered, zip::default_ticks(grown, offered)));

    // Bounded: a work remembered again becomes the latest, and the oldest
    // beyond the bound go.
    const std::vector<bool> none(4, false);
    EXPECT_TRUE(zip::remember_ticks(kept, grown, offered, {none, none}));
    // Fills the whole bound with works w0, w1 and so on, all later than the one remembered above.
    for (std::size_t i = 0; i < settings::MAX_ZIP_EXTRAS_WORKS; ++i)
        kept.zip_extras.set(QStringLiteral("c:/w%1").arg(i), {});
    // Puts this work at the end as one more than the bound allows, so w0 drops out and w1 becomes
    // the oldest. The ticks differ from the stored ones, and position 1 is credits.txt, the one
    // sales path expected below.
    EXPECT_TRUE(zip::remember_ticks(kept, grown, offered, {{false, true, false, false}, none}));
    ASSERT_EQ(kept.zip_extras.entries.size(), settings::MAX_ZIP_EXTRAS_WORKS);
    EXPECT_EQ(kept.zip_extras.entries.front().first, QStringLiteral("c:/w1"));
    EXPECT_EQ(kept.zip_extras.entries.back().first, checks::work_key(grown));
    EXPECT_EQ(kept.zip_extras.entries.back().second.sales, QStringList{QStringLiteral("credits.txt")});
}

TEST_F(ZipSet, LimitIsInMegabytesAndStrictlyAbove) {
    EXPECT_EQ(zip::zip_limit_bytes(0), 0);
    EXPECT_EQ(zip::zip_limit_bytes(1200), 1200LL * 1024 * 1024);
    // A limit of 0 means no limit, whatever the size.
    EXPECT_FALSE(zip::over_zip_limit(5000, 0));
    EXPECT_FALSE(zip::over_zip_limit(4000, 4000));
    EXPECT_TRUE(zip::over_zip_limit(4001, 4000));
    // 作品A.zip holds 3000 + 1000 + 1 bytes; the trial 501.
    const auto plans = zip::zip_plans(work, choice());
    // The sizes are summed from the planned entries; no archive is written here. 4001 is one byte
    // over the limit of 4000, while the trial's 501 is well below it.
    EXPECT_EQ(zip::over_limit(plans, 4000), QStringList{QStringLiteral("作品A.zip")});
    EXPECT_EQ(zip::over_limit(plans, 500), (QStringList{QStringLiteral("作品A.zip"), QStringLiteral("作品A_体験版.zip")}));
    EXPECT_TRUE(zip::over_limit(plans, 0).isEmpty());
}

TEST_F(ZipSet, WritesEveryArchiveWithProgressOverAll) {
    // Neither folder exists yet, so write_zips has to make the parent as well.
    const QString out = QDir(tmp.path()).filePath(QStringLiteral("new/deeper"));
    const auto plans = zip::zip_plans(work, choice(true));
    std::vector<std::pair<double, QString>> seen;
    QStringList heard;
    const zip::ZipResult result = zip::write_zips(plans, out, {}, nullptr, [&](double r, const QString& t) { seen.emplace_back(r, t); },
        [&](const zip::MadeZip& m) { heard << m.name; });
    EXPECT_TRUE(result.failed.empty());
    const auto& made = result.made;
    ASSERT_EQ(made.size(), 3u);
    // Each archive is announced once, in the order of the plans.
    EXPECT_EQ(heard, file_names(plans));
    for (const auto& m : made) {
        EXPECT_EQ(m.size, QFileInfo(out + QLatin1Char('/') + m.name).size());
        sonaro::test::expect_unzip_ok(out + QLatin1Char('/') + m.name);
    }
    ASSERT_FALSE(seen.empty());
    // The ratio covers the whole set, so it must not start again at 0 with the second archive.
    // Equal neighbours are allowed.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);
    EXPECT_DOUBLE_EQ(seen.back().first, 1.0);
    // The text is the archive's name, two spaces, then the entry's name. The cancellation test
    // below relies on the archive's name coming first.
    EXPECT_EQ(seen.front().second, QStringLiteral("作品A_mp3.zip  作品A_mp3/01.mp3"));
    EXPECT_EQ(seen.back().second, QStringLiteral("作品A_体験版.zip  作品A_体験版/readme.txt"));
    EXPECT_EQ(zip::made_label(made[0]), QStringLiteral("作品A_mp3.zip（%1）").arg(zip::human(made[0].size)));
}

// An archive whose file went missing after planning is listed with its
// error; the archives after it are still written and heard of at once.
TEST_F(ZipSet, AFailedArchiveDoesNotStopTheOthers) {
    const QString out = QDir(tmp.path()).filePath(QStringLiteral("out"));
    const auto plans = zip::zip_plans(work, choice(true));
    ASSERT_EQ(file_names(plans), (QStringList{QStringLiteral("作品A_mp3.zip"), QStringLiteral("作品A_wav.zip"),
                                              QStringLiteral("作品A_体験版.zip")}));
    // In native form because the error message is searched for this same string.
    const QString gone = QDir::toNativeSeparators(base + QStringLiteral("/販売用/mp3/01.mp3"));
    // Removed after planning, so the plan still lists it and the failure comes while writing. It
    // belongs to the first archive, which leaves two after it to prove that the run goes on.
    ASSERT_TRUE(QFile::remove(gone));
    QStringList heard;
    const zip::ZipResult result =
        zip::write_zips(plans, out, {}, nullptr, {}, [&](const zip::MadeZip& m) { heard << m.name; });
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].name, QStringLiteral("作品A_mp3.zip"));
    EXPECT_TRUE(result.failed[0].message.contains(gone)) << result.failed[0].message.toStdString();
    const QStringList made = {QStringLiteral("作品A_wav.zip"), QStringLiteral("作品A_体験版.zip")};
    EXPECT_EQ(heard, made);
    ASSERT_EQ(result.made.size(), 2u);
    // Hidden files are listed too, so a leftover partial file would break the equality even under
    // a hidden name.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name), made);  // no partial file either
    for (const QString& name : made) sonaro::test::expect_unzip_ok(out + QLatin1Char('/') + name);
}

// The archives may not go into a folder being packed, where each run would
// pack the archives of the one before.
TEST_F(ZipSet, RefusesAnOutputFolderInsideAPackedOne) {
    const QString sales = base + QStringLiteral("/販売用"), trial = base + QStringLiteral("/体験版");
#ifndef _WIN32
    const QString link = QDir(tmp.path()).filePath(QStringLiteral("to_sales"));
    ASSERT_TRUE(QFile::link(sales, link));
#endif
    const struct {
        const char* what;
        QString out;
        // Whether the trial folder is among the folders to pack. The same output folder is refused
        // when it is and accepted when it is not.
        bool trial_chosen;
        bool refused;
    } cases[] = {
        {"the sales folder", sales, true, true},
        {"below it, not made yet", sales + QStringLiteral("/zips/new"), true, true},
        {"the trial folder", trial, true, true},
        {"the trial folder, not packed", trial, false, false},
        {"below the trial folder, letter case aside", base + QStringLiteral("/体験版/ZIPS"), true, true},
        {"the folder that holds both", base, true, false},
        {"a folder beside them", base + QStringLiteral("/zips"), true, false},
#ifndef _WIN32
        {"the sales folder through a link", link + QStringLiteral("/x"), true, true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const zip::ZipChoice ch = choice(false, c.trial_chosen);
        if (c.refused) {
            // Caught by hand rather than with EXPECT_THROW, so that the message can be checked as
            // well. ADD_FAILURE records a failure without throwing, so it cannot end up in the
            // catch below.
            try {
                zip::check_zip_out_dir(ch, c.out);
                ADD_FAILURE() << "not refused";
            } catch (const ValidationError& e) {
                EXPECT_TRUE(e.message().contains(QStringLiteral("zip にする"))) << e.message().toStdString();
            }
        } else {
            EXPECT_NO_THROW(zip::check_zip_out_dir(ch, c.out));
        }
    }
    // A sales folder that does not exist is not packed, so it refuses nothing.
    zip::ZipChoice missing = choice(false, false);
    missing.sales = base + QStringLiteral("/nothere");
    EXPECT_NO_THROW(zip::check_zip_out_dir(missing, missing.sales));
}

#ifndef _WIN32
// A link in the work is never offered as an extra, and a link among the
// chosen extras (made after the offer) is left out and named once although
// two archives would have held it.
TEST_F(ZipSet, LinksInTheWorkAreNeverPacked) {
    const QString secret = QDir(tmp.path()).filePath(QStringLiteral("secret.txt"));
    write_file(secret, "secret");
    ASSERT_TRUE(QFile::link(secret, work_dir + QStringLiteral("/notes.txt")));
    // SetUp scanned before the link existed. Without a new scan the link could not be reported,
    // and without a new snapshot TearDown would count it as a change to the work folder.
    work = scan::scan(work_dir);
    before = tree_snapshot(work_dir);

    QStringList links;
    const auto extras = zip::work_extras(work, &links);
    ASSERT_EQ(extras.size(), 1u);
    EXPECT_EQ(extras[0].rel, QStringLiteral("readme.txt"));
    EXPECT_EQ(links, QStringList{QStringLiteral("notes.txt")});

    zip::ZipChoice c = choice();
    // Added by hand, since work_extras does not offer it. It goes into the sales extras only; the
    // trial keeps the list copied in choice().
    c.extras.push_back(
        {QDir::toNativeSeparators(work_dir + QStringLiteral("/notes.txt")), QStringLiteral("notes.txt"), work_dir});
    QStringList left_out;
    const auto plans = zip::zip_plans(work, c, &left_out);
    EXPECT_EQ(left_out, QStringList{QStringLiteral("notes.txt")});
    ASSERT_EQ(plans.size(), 2u);
    for (const auto& p : plans)
        for (const auto& e : p.entries) EXPECT_FALSE(e.name.endsWith(QStringLiteral("notes.txt"))) << e.name.toStdString();
}
#endif

// The exception takes the place of a ZipResult, so the callback for finished archives is the one
// account the caller gets of what was made before the cancellation.
TEST_F(ZipSet, CancelDuringTheSecondArchiveKeepsTheFirst) {
    const QString out = QDir(tmp.path()).filePath(QStringLiteral("out"));
    const auto plans = zip::zip_plans(work, choice(true));
    CancelEvent cancel;
    QStringList heard;
    EXPECT_THROW(zip::write_zips(plans, out, {}, &cancel,
                     [&](double, const QString& t) {
                         if (t.startsWith(QStringLiteral("作品A_wav.zip"))) cancel.set();
                     },
                     [&](const zip::MadeZip& m) { heard << m.name; }),
                 Cancelled);
    EXPECT_EQ(heard, QStringList{QStringLiteral("作品A_mp3.zip")});
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{QStringLiteral("作品A_mp3.zip")});

    // Cancelled before it starts: not even the folder is made.
    const QString out2 = QDir(tmp.path()).filePath(QStringLiteral("out2"));
    // The event is still set from the run above, so this call is cancelled from the start.
    EXPECT_THROW(zip::write_zips(plans, out2, {}, &cancel), Cancelled);
    EXPECT_FALSE(QFileInfo::exists(out2));
}

// Every archive fails with the folder's name, as any other failed output:
// not an unexpected failure of the whole run.
TEST_F(ZipSet, AFolderThatCannotBeMadeFailsEveryArchiveWithItsName) {
    // A plain file stands where a parent folder would be needed, so "file/sub" cannot be made.
    write_file(QDir(tmp.path()).filePath(QStringLiteral("file")), "x");
    const QString out = QDir(tmp.path()).filePath(QStringLiteral("file/sub"));
    const std::vector<zip::ArchivePlan> plans = zip::zip_plans(work, choice());
    const zip::ZipResult result = zip::write_zips(plans, out, {}, nullptr);
    EXPECT_TRUE(result.made.empty());
    // Checked before the loop, which would pass without testing anything if no failure were
    // listed.
    ASSERT_EQ(result.failed.size(), plans.size());
    for (const zip::FailedZip& f : result.failed) EXPECT_TRUE(f.message.contains(QDir::toNativeSeparators(out))) << f.message.toStdString();
}

}  // namespace
