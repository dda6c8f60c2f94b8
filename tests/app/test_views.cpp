// Rows of the three lists and the detail text, built from hand-made works
// and findings.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QTreeWidget>
#include <cmath>
#include <limits>

#include "panes/detail_pane.h"
#include "panes/finding_view.h"
#include "panes/track_view.h"
#include "panes/tree_style.h"
#include "panes/work_list.h"

using namespace sonaro;
using namespace sonaro::gui;

namespace {

// Builds a probed 16-bit PCM file at 48 kHz without touching the disk. The 75.5 s duration goes
// into both the format and the stream data, so a test that wants another length has to overwrite
// both, as long_wav does further down. Without a stats argument the file counts as probed but not
// measured.
AudioFile wav(const QString& rel, int channels, std::optional<TrackStats> stats = std::nullopt) {
    AudioFile a;
    a.rel = rel;
    a.path = QStringLiteral("/w/") + rel;
    // Everything before the last slash: "mp3/02.wav" gives "mp3", while "01.wav" has no slash and
    // gets an empty folder, which the track list shows as （直下）.
    a.dir_rel = rel.contains(QLatin1Char('/')) ? rel.section(QLatin1Char('/'), 0, -2) : QString();
    Probe p;
    p.format.set(QStringLiteral("duration"), QStringLiteral("75.5"));
    p.stream.set(QStringLiteral("codec_name"), QStringLiteral("pcm_s16le"));
    p.stream.set(QStringLiteral("sample_rate"), QStringLiteral("48000"));
    p.stream.set(QStringLiteral("channels"), channels);
    p.stream.set(QStringLiteral("duration"), QStringLiteral("75.5"));
    a.probe = p;
    a.stats = std::move(stats);
    return a;
}

// Takes the channel count from the number of RMS values, so the two cannot disagree. Passing
// std::nullopt for lufs or tp means "measured, but no value", which is a different case from a
// file with no TrackStats at all: the first shows as −∞, the second as a blank cell.
TrackStats stats(std::vector<double> rms, std::optional<double> lufs = -20.0, std::optional<double> tp = -3.0) {
    TrackStats s;
    s.channels = static_cast<int>(rms.size());
    s.ch_rms_db = std::move(rms);
    s.lufs = lufs;
    s.true_peak = tp;
    s.duration = 75.5;
    return s;
}

// The title is made from the code ("A1" gives "A1 の指摘"), so tests can predict it. Callers that
// need the ignored flag pass {} for time, which leaves it unset; {} for rel gives an empty path,
// meaning the whole work.
Finding finding(const char* sev, const char* code, const QString& rel, std::optional<double> time = std::nullopt,
                bool ignored = false) {
    Finding f;
    f.sev = QString::fromUtf8(sev);
    f.code = QString::fromUtf8(code);
    f.title = QStringLiteral("%1 の指摘").arg(f.code);
    f.detail = QStringLiteral("説明");
    f.fix = QStringLiteral("直す");
    f.rel = rel;
    f.time = time;
    f.ignored = ignored;
    return f;
}

// Finds the column by its id instead of a number, so these tests keep working when columns are
// moved. The stretching first column is read with text(0) instead.
QString cell(QTreeWidget* tree, QTreeWidgetItem* row, const char* column) {
    return row->text(column_of(tree, QString::fromUtf8(column)));
}

}  // namespace

TEST(TrackView, RowsShowMeasurementsCountsAndWorstColour) {
    Work w;
    w.path = QStringLiteral("/w");
    w.audio.push_back(wav(QStringLiteral("01.wav"), 2, stats({-20.04, -21.0})));
    w.audio.push_back(wav(QStringLiteral("mp3/02.wav"), 2, stats({-20.0, -20.0}, std::nullopt, std::nullopt)));
    // A file that could not be read has just a path and an error: neither probe nor stats is set,
    // and the row must cope with both missing.
    AudioFile broken;
    broken.rel = QStringLiteral("03.wav");
    broken.error = QStringLiteral("読めません");
    w.audio.push_back(broken);
    const std::vector<Finding> fs{finding("W", "A2", QStringLiteral("01.wav")),
                                  finding("E", "A1", QStringLiteral("01.wav")),
                                  finding("I", "A5", QStringLiteral("mp3/02.wav")),
                                  finding("E", "F1", QStringLiteral("03.wav"), std::nullopt, true)};
    QTreeWidget* tree = make_track_tree(nullptr);
    // The result maps both ways: by_rel leads from a relative path to its row, file_of from a row
    // to the index in w.audio.
    const TrackRows rows = fill_tracks(tree, w, fs);
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(rows.by_rel.value(QStringLiteral("mp3/02.wav")), tree->topLevelItem(1));
    EXPECT_EQ(rows.file_of.value(tree->topLevelItem(2)), 2);

    auto* r0 = tree->topLevelItem(0);
    EXPECT_EQ(row_id(r0), QStringLiteral("t:01.wav"));
    EXPECT_EQ(r0->text(0), QStringLiteral("01.wav"));
    EXPECT_EQ(cell(tree, r0, "ver"), QStringLiteral("（直下）"));
    // 75.5 s reads 1:15, so the fraction is dropped; rounding would give 1:16.
    EXPECT_EQ(cell(tree, r0, "dur"), QStringLiteral("1:15"));
    // Levels use the real minus sign U+2212, not a hyphen, and end in a space; a missing level is
    // written −∞ without that space.
    EXPECT_EQ(cell(tree, r0, "lufs"), QStringLiteral("\u221220.0 "));
    EXPECT_EQ(cell(tree, r0, "tp"), QStringLiteral("\u22123.0 "));
    // Left minus right: -20.04 - (-21.0) = 0.96, shown with its sign and one decimal as +1.0.
    EXPECT_EQ(cell(tree, r0, "lr"), QStringLiteral("+1.0"));
    EXPECT_EQ(cell(tree, r0, "n"), QStringLiteral("2"));
    // The warning comes first in the list, yet the row takes the error's red: the worst severity
    // decides, not the order.
    EXPECT_EQ(row_color(r0), QColor(QStringLiteral("#c62828")));
    // The mask removes the vertical part of the alignment, which is not under test.
    EXPECT_EQ(r0->textAlignment(column_of(tree, QStringLiteral("lufs"))) & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    auto* r1 = tree->topLevelItem(1);
    EXPECT_EQ(cell(tree, r1, "ver"), QStringLiteral("mp3"));
    EXPECT_EQ(cell(tree, r1, "lufs"), QStringLiteral("\u2212\u221E"));
    EXPECT_EQ(cell(tree, r1, "tp"), QStringLiteral("\u2212\u221E"));
    EXPECT_EQ(cell(tree, r1, "n"), QStringLiteral("1"));
    EXPECT_FALSE(row_color(r1).isValid());  // information never colours a track

    auto* r2 = tree->topLevelItem(2);
    EXPECT_EQ(cell(tree, r2, "fmt"), QStringLiteral("読込不可"));
    EXPECT_EQ(cell(tree, r2, "dur"), QString());
    EXPECT_EQ(cell(tree, r2, "lufs"), QString());
    EXPECT_EQ(cell(tree, r2, "n"), QString());  // its only finding is ignored
    // The ignored finding is an error, so a colour here would mean that ignored findings still
    // reach the row.
    EXPECT_FALSE(row_color(r2).isValid());
    delete tree;
}

// Findings group by code and severity together, from three upwards. The rows returned by
// fill_findings translate between tree items and indexes into the vector, which differ from row
// positions as soon as a group exists.
TEST(FindingView, GroupsThreeOrMoreLikeFindingsButNeverIgnoredOnes) {
    std::vector<Finding> fs{
        finding("E", "F3", QStringLiteral("Thumbs.db")),    finding("E", "F3", QStringLiteral("desktop.ini")),
        finding("E", "F3", QStringLiteral("x.bak")),        finding("W", "A9", QStringLiteral("a.wav"), 3.2),
        finding("W", "A9", QStringLiteral("b.wav"), 75.0),  finding("I", "F3", QStringLiteral("c")),
        finding("I", "A12", QString()),                     finding("E", "F3", QStringLiteral("y.bak"), {}, true),
    };
    QTreeWidget* tree = make_finding_tree(nullptr);
    const FindingRows rows = fill_findings(tree, fs);
    // The group stands where its first finding would; two A9 stand alone,
    // an F3 of another severity too, and the ignored one at the end.
    ASSERT_EQ(tree->topLevelItemCount(), 6);
    auto* g = tree->topLevelItem(0);
    // A group's id is built from code and severity, a single finding's from its index in the
    // vector: "f:2" is the third finding passed in, whether it stands alone or inside a group.
    EXPECT_EQ(row_id(g), QStringLiteral("g:F3:E"));
    EXPECT_EQ(g->text(0), QStringLiteral("ゴミファイル・空フォルダ（3 件）"));
    EXPECT_EQ(cell(tree, g, "sev"), QStringLiteral("エラー"));
    EXPECT_EQ(cell(tree, g, "code"), QStringLiteral("F3"));
    EXPECT_EQ(cell(tree, g, "target"), QStringLiteral("▶ を開くと 1 件ずつ見られます"));
    EXPECT_EQ(cell(tree, g, "time"), QString());
    EXPECT_FALSE(g->isExpanded());
    ASSERT_EQ(g->childCount(), 3);
    EXPECT_EQ(row_id(g->child(2)), QStringLiteral("f:2"));
    EXPECT_TRUE(rows.is_group(g));
    EXPECT_EQ(rows.group(g), (std::vector<int>{0, 1, 2}));
    // A group row stands for no single finding, so callers must ask group() for its members'
    // indexes instead.
    EXPECT_FALSE(rows.finding(g));
    EXPECT_EQ(row_color(g), QColor(QStringLiteral("#c62828")));

    EXPECT_EQ(row_id(tree->topLevelItem(1)), QStringLiteral("f:3"));
    EXPECT_EQ(cell(tree, tree->topLevelItem(1), "time"), QStringLiteral("0:03"));
    EXPECT_EQ(row_color(tree->topLevelItem(1)), QColor(QStringLiteral("#b26a00")));
    // Row 3 is finding 5, the F3 of severity I. Information has its own colour in this list,
    // although it leaves a track row uncoloured.
    EXPECT_EQ(row_color(tree->topLevelItem(3)), QColor(QStringLiteral("#3f51b5")));
    // Finding 6 has an empty path, so its target reads as the whole work.
    EXPECT_EQ(cell(tree, tree->topLevelItem(4), "target"), QStringLiteral("（作品全体）"));

    auto* ignored = tree->topLevelItem(5);
    // Row 5 but finding 7: the group folds findings 0 to 2 into one row, which shifts every later
    // row by two.
    EXPECT_EQ(rows.finding(ignored), 7);
    EXPECT_EQ(rows.row(7), ignored);
    EXPECT_EQ(cell(tree, ignored, "sev"), QStringLiteral("エラー（無視）"));
    // The severity column is too narrow for the mark: the content column
    // carries it too, and the cell's tool tip has the whole text.
    EXPECT_EQ(ignored->text(0), QStringLiteral("（無視）F3 の指摘"));
    EXPECT_EQ(ignored->toolTip(column_of(tree, QStringLiteral("sev"))), QStringLiteral("エラー（無視）"));
    // Grey replaces the severity colour, even for an error.
    EXPECT_EQ(row_color(ignored), QColor(QStringLiteral("#9e9e9e")));
    EXPECT_EQ(ignored->textAlignment(column_of(tree, QStringLiteral("sev"))) & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
    delete tree;
}

TEST(FindingView, IgnoredSeverityShowsItsLabelWhereTheMarkDoesNotFit) {
    const std::vector<Finding> fs{finding("W", "A9", QStringLiteral("a.wav")),
                                  finding("E", "F3", QStringLiteral("y.bak"), {}, true)};
    QTreeWidget* tree = make_finding_tree(nullptr);
    fill_findings(tree, fs);
    const int sev = column_of(tree, QStringLiteral("sev"));
    auto* plain = tree->topLevelItem(0);
    auto* ignored = tree->topLevelItem(1);
    // The elision below depends on this width. If the column's default changes, the test stops
    // here instead of failing on the texts.
    ASSERT_EQ(tree->header()->sectionSize(sev), 60);
    // Elided, "エラー（無視）" read "エラー…": neither the label nor the state.
    EXPECT_EQ(shown_text(tree, ignored, sev), QStringLiteral("エラー"));
    EXPECT_EQ(shown_text(tree, plain, sev), QStringLiteral("警告"));
    // The item keeps its full text; shortening happens when it is shown, so the tool tip and the
    // widened column still have all of it.
    EXPECT_EQ(ignored->text(sev), QStringLiteral("エラー（無視）"));
    // With room to spare the whole text shows.
    tree->header()->resizeSection(sev, 400);
    EXPECT_EQ(shown_text(tree, ignored, sev), QStringLiteral("エラー（無視）"));
    delete tree;
}

// One pane is reused for all three texts, so each call must also replace what the one before it
// left behind.
TEST(DetailPane, FindingAndGroupTexts) {
    DetailPane pane;
    Finding f = finding("E", "A1", QStringLiteral("a.wav"), 3.0);
    pane.show_finding(f);
    EXPECT_EQ(pane.detail()->toPlainText(), QStringLiteral("[A1 音割れ] A1 の指摘\n説明\n直し方：直す"));
    f.detail.clear();
    f.fix.clear();
    pane.show_finding(f);
    // With detail and fix empty, the line break after the heading stays, but the 直し方 line goes
    // away altogether.
    EXPECT_EQ(pane.detail()->toPlainText(), QStringLiteral("[A1 音割れ] A1 の指摘\n"));
    // The finding passed in is a sample that supplies the group's code and fix; the number of
    // members comes from the second argument.
    pane.show_group(finding("E", "F3", QStringLiteral("x")), 4);
    EXPECT_EQ(pane.detail()->toPlainText(),
              QStringLiteral("[F3 ゴミファイル・空フォルダ] 同じ種類の指摘が 4 件あります\n"
                             "左の ▶ を開くと、ファイルごとに確認できます。意図したものなら「まとめて無視する」で外せます。\n"
                             "直し方：直す"));
    EXPECT_TRUE(pane.detail()->isReadOnly());
}

TEST(WorkListRow, StateCountsAndColourFollowTheLastCheck) {
    Item item(QStringLiteral("/w/作品"));
    EXPECT_EQ(item.name(), QStringLiteral("作品"));
    RowValues v = row_values(item);
    EXPECT_EQ(v.state, QStringLiteral("待機中"));
    // Counts are blank before the first check. After a check that found nothing they read "0", so
    // the two can be told apart.
    EXPECT_EQ(v.e, QString());
    EXPECT_EQ(v.tag, QString());

    // Two version folders of 10:00 and 12:30 in total show 12:30.
    auto long_wav = [](const QString& rel, const char* dur) {
        AudioFile a = wav(rel, 2);
        a.probe->format.set(QStringLiteral("duration"), QString::fromUtf8(dur));
        a.probe->stream.set(QStringLiteral("duration"), QString::fromUtf8(dur));
        return a;
    };
    item.work.audio = {long_wav(QStringLiteral("wav/01.wav"), "600"), long_wav(QStringLiteral("mp3/01.mp3"), "450"),
                       long_wav(QStringLiteral("mp3/02.mp3"), "300")};
    item.work.analyzed = true;
    item.state = ItemState::Done;
    // The worst severity not ignored picks the text and the tag, and the number beside it counts
    // that severity alone: two errors and one warning read "エラー 2". Information alone still reads
    // 問題なし, and an ignored error is left out of the counts too.
    const struct {
        std::vector<Finding> findings;
        const char* state;
        const char* tag;
        const char* e;
        const char* i;
    } cases[] = {
        {{finding("E", "A1", {}), finding("E", "A1", {}), finding("W", "A2", {})}, "✕ エラー 2", "E", "2", "0"},
        {{finding("W", "A2", {}), finding("I", "A12", {})}, "⚠ 警告 1", "W", "0", "1"},
        {{finding("I", "A12", {})}, "✓ 問題なし", "ok", "0", "1"},
        {{finding("E", "A1", {}, {}, true)}, "✓ 問題なし", "ok", "0", "0"},
    };
    for (const auto& c : cases) {
        item.findings = c.findings;
        v = row_values(item);
        EXPECT_EQ(v.state, QString::fromUtf8(c.state));
        EXPECT_EQ(v.tag, QString::fromUtf8(c.tag));
        EXPECT_EQ(v.e, QString::fromUtf8(c.e));
        EXPECT_EQ(v.i, QString::fromUtf8(c.i));
        EXPECT_EQ(v.tracks, QStringLiteral("3"));
        EXPECT_EQ(v.dur, QStringLiteral("12:30"));
    }
    // A cancelled re-check keeps the earlier counts beside its state.
    item.state = ItemState::Cancelled;
    v = row_values(item);
    EXPECT_EQ(v.state, QStringLiteral("中止"));
    // "0" and not blank: the item still holds the findings of the last case, a single ignored
    // error.
    EXPECT_EQ(v.e, QStringLiteral("0"));
    item.state = ItemState::Checking;
    item.percent = 42;
    EXPECT_EQ(row_values(item).state, QStringLiteral("検査中 42%"));
}

TEST(TreeColumns, StretchingColumnsTakeUpTheViewportWidthBothWays) {
    // The fixed columns keep their widths in a narrow window too, so that the
    // levels, counts and times stay in view; the stretching ones give way.
    WorkList works;
    QTreeWidget* tracks = make_track_tree(nullptr);
    QTreeWidget* findings = make_finding_tree(nullptr);
    // WorkList is a widget around its tree, so the outer widget is the one to show and resize; the
    // other two trees are windows themselves.
    const struct {
        QWidget* window;
        QTreeWidget* tree;
        std::vector<std::pair<const char*, int>> fixed;
    } trees[] = {
        {&works, works.tree(), {{"state", 150}, {"tracks", 70}, {"dur", 90}, {"lufs", 80}, {"e", 60}, {"w", 60}, {"i", 60}}},
        {tracks, tracks, {{"ver", 160}, {"fmt", 220}, {"dur", 70}, {"lufs", 70}, {"tp", 90}, {"lr", 70}, {"n", 50}}},
        {findings, findings, {{"sev", 60}, {"code", 50}, {"time", 70}}},
    };
    for (const auto& t : trees) {
        // Section sizes follow the viewport once the window is shown and its resize events have
        // been processed, hence the processEvents after each resize.
        t.window->show();
        for (const int width : {860, 1500}) {
            t.window->resize(width, 300);
            QCoreApplication::processEvents();
            int total = 0;
            for (int i = 0; i < t.tree->columnCount(); ++i) total += t.tree->header()->sectionSize(i);
            // An exact match means neither a gap at the right nor a horizontal scroll bar. The
            // track list is the tightest: its fixed columns add up to 730, so at a width of 860 at
            // most 130 remains for the name.
            EXPECT_EQ(total, t.tree->viewport()->width()) << t.tree->headerItem()->text(0).toStdString() << " " << width;
            for (const auto& [id, w] : t.fixed)
                EXPECT_EQ(t.tree->header()->sectionSize(column_of(t.tree, QString::fromUtf8(id))), w) << id;
        }
    }
    // These two were made without a parent, so the test owns them; works goes out of scope
    // together with its tree.
    delete tracks;
    delete findings;
}
