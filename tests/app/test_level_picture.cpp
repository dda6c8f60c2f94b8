// The picture under the detail text, in the real window: what it shows for
// each selection, what it paints where, and what its clicks do.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "desktop/playback.h"
#include "window/main_window.h"
#include "app_test_util.h"
#include "display/palette.h"
#include "picture/painter.h"
#include "panes/tree_style.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::gui;
using sonaro::test::wait_until;

namespace {

// 12 s of silence, then 2 s of tone that ends abruptly at its peak (A7 at
// 0:00, A9 at the end); a short mono track; one junk file.
void make_work(const QString& dir) {
    const auto tone = test::cosine(0.1, 440, 48000);
    test::write_wav(dir + QStringLiteral("/01_間.wav"), 48000, 2, 48000 * 14,
                    [&](long long i, int ch) { return i < 48000 * 12 ? 0.0 : tone(i, ch); });
    test::write_wav(dir + QStringLiteral("/02_b.wav"), 48000, 1, 48000 * 3, test::sine(0.1, 330, 48000));
    test::write_file(dir + QStringLiteral("/Thumbs.db"), "x");
}

void click(QWidget* w, QPoint at, QEvent::Type type = QEvent::MouseButtonPress) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

int finding_index(const MainWindow& w, const char* code, const char* rel) {
    for (int i = 0; i < static_cast<int>(w.findings().shown_findings().size()); ++i) {
        const Finding& f = w.findings().shown_findings()[i];
        if (f.code == QLatin1String(code) && f.rel == QString::fromUtf8(rel)) return i;
    }
    return -1;
}

// Whether any pixel of the column band around x, between y0 and y1, has
// the colour.
bool has_colour(const QImage& img, int x, int y0, int y1, display::Rgb rgb) {
    for (int xx = std::max(0, x - 1); xx <= std::min(img.width() - 1, x + 1); ++xx)
        for (int y = std::max(0, y0); y <= std::min(img.height() - 1, y1); ++y)
            if ((img.pixel(xx, y) & 0xffffff) == rgb) return true;
    return false;
}

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override { qputenv("SDL_AUDIODRIVER", "dummy"); }
    void TearDown() override {
        if (app) {
            app->stop_player();
            app->runner().cancel_tasks();
            wait_until([this] { return !app->runner().busy(); }, 15000);
        }
    }
    // The window on the small work, shown and checked.
    MainWindow& open_checked() {
        const QString dir = tmp.filePath(QStringLiteral("作品"));
        make_work(dir);
        app = std::make_unique<MainWindow>(QStringList{dir});
        app->show();
        EXPECT_TRUE(wait_until([this] { return !app->runner().busy(); }));
        return *app;
    }

    test::ProgramDirScope program;
    test::MessageLog log;
    QTemporaryDir tmp;
    std::unique_ptr<MainWindow> app;
};

}  // namespace

TEST_F(PictureTest, FollowsTheSelectionPaintsTheMarksAndActsOnClicks) {
    const QString dir = tmp.filePath(QStringLiteral("作品"));
    make_work(dir);
    app = std::make_unique<MainWindow>(QStringList{dir});
    MainWindow& w = *app;
    w.show();
    ASSERT_TRUE(wait_until([&] { return !w.runner().busy(); }));
    LevelPicture* pic = w.picture();
    EXPECT_EQ(pic->height(), LevelPicture::HEIGHT);
    EXPECT_EQ(pic->width(), w.detail_pane()->width());  // over the pane's whole width

    // The work selected: the work's picture.
    EXPECT_EQ(pic->mode(), LevelPicture::Mode::Work);
    ASSERT_TRUE(pic->work());
    EXPECT_EQ(pic->work()->tracks.size(), 2u);

    // A track row: that track.
    w.ttree()->setCurrentItem(w.ttree()->topLevelItem(1));
    EXPECT_EQ(pic->mode(), LevelPicture::Mode::Track);
    EXPECT_EQ(pic->track_rel(), QStringLiteral("02_b.wav"));

    // A finding of a track: its track, with the finding picked out.
    const int a7 = finding_index(w, "A7", "01_間.wav"), a9 = finding_index(w, "A9", "01_間.wav");
    const int f3 = finding_index(w, "F3", "Thumbs.db");
    ASSERT_GE(a7, 0);
    ASSERT_GE(a9, 0);
    ASSERT_GE(f3, 0);
    w.findings().select_finding_row(static_cast<std::size_t>(a7));
    EXPECT_EQ(pic->track_rel(), QStringLiteral("01_間.wav"));
    EXPECT_EQ(pic->selected(), std::optional<std::size_t>(a7));
    EXPECT_EQ(row_id(w.ttree()->currentItem()), QStringLiteral("t:01_間.wav"));
    ASSERT_TRUE(pic->track());
    // A column per pixel, or per block for a track this short (140 blocks).
    EXPECT_GT(track_columns(pic->rect()), 140);
    EXPECT_EQ(pic->track()->columns.size(), 140u);

    // Painted: the head silence shaded, each mark in its severity colour at
    // its time, and the envelope where the tone is.
    const QImage img = pic->grab().toImage();
    const QRect plot = track_plot(pic->rect());
    const int mid = plot.center().y();
    const auto x_at = [&](double t) { return static_cast<int>(std::round(x_of_time(plot, *pic->track(), t))); };
    EXPECT_TRUE(has_colour(img, x_at(6.0), mid, mid, display::SILENCE_RGB));
    EXPECT_FALSE(has_colour(img, x_at(13.0), mid, mid, display::SILENCE_RGB));
    EXPECT_TRUE(has_colour(img, x_at(13.0), plot.top(), plot.bottom(), display::ENVELOPE_RGB));
    for (const int i : {a7, a9}) {
        const Finding& f = w.findings().shown_findings()[static_cast<std::size_t>(i)];
        const auto at = pic->mark_point(static_cast<std::size_t>(i));
        ASSERT_TRUE(at) << f.code.toStdString();
        EXPECT_EQ(at->x(), x_at(*f.time));
        EXPECT_TRUE(has_colour(img, at->x(), mid, mid, display::sev_rgb(f.sev))) << f.code.toStdString();
    }
    // Hovering tells the time and the level.
    EXPECT_TRUE(pic->tip_at(QPointF(x_at(13.5), mid)).startsWith(QStringLiteral("0:13  \u2212")));

    // Clicking a mark selects its finding; a double click plays around it.
    click(pic, *pic->mark_point(static_cast<std::size_t>(a9)));
    ASSERT_TRUE(w.findings().selected_finding());
    EXPECT_EQ(w.findings().selected_finding()->key(), w.findings().shown_findings()[static_cast<std::size_t>(a9)].key());
    EXPECT_EQ(pic->selected(), std::optional<std::size_t>(a9));
    click(pic, *pic->mark_point(static_cast<std::size_t>(a9)), QEvent::MouseButtonDblClick);
    EXPECT_EQ(w.status_text(), QStringLiteral("再生中：01_間.wav（0:08 から 10 秒）"));
    w.stop_player();

    // A finding that is no track's: the work; clicking a dot selects its track.
    w.findings().select_finding_row(static_cast<std::size_t>(f3));
    EXPECT_EQ(pic->mode(), LevelPicture::Mode::Work);
    const auto dot = pic->dot_point(1);
    ASSERT_TRUE(dot);
    EXPECT_TRUE(pic->tip_at(QPointF(*dot)).startsWith(QStringLiteral("2  02_b.wav\n")));
    click(pic, *dot);
    EXPECT_EQ(row_id(w.ttree()->currentItem()), QStringLiteral("t:02_b.wav"));
    EXPECT_EQ(pic->track_rel(), QStringLiteral("02_b.wav"));
    EXPECT_FALSE(w.findings().selected_finding());

    // A track picked after a finding wins over it; a new threshold redraws.
    w.findings().select_finding_row(static_cast<std::size_t>(a7));
    w.ttree()->setCurrentItem(w.ttree()->topLevelItem(1));
    EXPECT_EQ(pic->track_rel(), QStringLiteral("02_b.wav"));
    w.findings().select_finding_row(static_cast<std::size_t>(a9));
    ASSERT_TRUE(pic->track());
    EXPECT_EQ(pic->track()->silences.size(), 1u);
    w.settings().thresholds.edge_silence = 20.0;
    w.findings().rerun_checks();
    w.ttree()->setCurrentItem(w.ttree()->topLevelItem(0));
    ASSERT_TRUE(pic->track());
    EXPECT_TRUE(pic->track()->silences.empty());

    // No work selected: nothing.
    w.tree()->clearSelection();
    EXPECT_EQ(pic->mode(), LevelPicture::Mode::None);
}

TEST(PlaybackFailure, SaysWhyFfplayPlayedNothing) {
    const QString device = QStringLiteral("音声の出力先（サウンドデバイス）を開けません");
    const struct {
        QStringList lines;
        int exit_code;
        QString expected;
    } cases[] = {
        // No sound card: ffplay still ends with 0.
        {{QStringLiteral("ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default"),
          QStringLiteral("No more combinations to try, audio open failed"),
          QStringLiteral("Failed to open file '/w/a.wav' or configure filtergraph")},
         0, device},
        {{QStringLiteral("Could not initialize SDL - Audio target 'x' not available"),
          QStringLiteral("(Did you set the DISPLAY variable?)")},
         1, device},
        {{QStringLiteral("/w/a.wav: Invalid data found when processing input"), QStringLiteral("later")},
         1, QStringLiteral("/w/a.wav: Invalid data found when processing input")},
        {{}, 139, QStringLiteral("ffplay が終了コード 139 で終わりました")},
    };
    for (const auto& c : cases) EXPECT_EQ(ffplay_failure(c.lines, c.exit_code), c.expected) << c.lines.join(u'|').toStdString();
}

TEST_F(PictureTest, TheTrackListChoiceThePlayheadAndAFailedStart) {
    MainWindow& w = open_checked();
    LevelPicture* pic = w.picture();

    // A finding of one track, then another track's row: the detail text
    // must not go on explaining the first track's finding.
    const int a7 = finding_index(w, "A7", "01_間.wav");
    ASSERT_GE(a7, 0);
    w.findings().select_finding_row(static_cast<std::size_t>(a7));
    QTreeWidgetItem* other = w.findings().track_rows().by_rel.value(QStringLiteral("02_b.wav"));
    ASSERT_NE(other, nullptr);
    w.ttree()->setCurrentItem(other);
    EXPECT_FALSE(w.findings().selected_finding());
    EXPECT_TRUE(w.detail()->toPlainText().isEmpty());
    EXPECT_EQ(pic->track_rel(), QStringLiteral("02_b.wav"));
    // Its own finding keeps both: the track row follows the finding.
    w.findings().select_finding_row(static_cast<std::size_t>(a7));
    EXPECT_EQ(pic->track_rel(), QStringLiteral("01_間.wav"));
    ASSERT_TRUE(w.findings().selected_finding());

    // Playing the shown track moves a playhead over it; the end removes it.
    w.findings().on_track_double(w.findings().track_rows().by_rel.value(QStringLiteral("01_間.wav")));
    EXPECT_TRUE(w.status_text().startsWith(QStringLiteral("再生中：01_間.wav")));
    EXPECT_TRUE(wait_until([&] { return pic->playhead() && *pic->playhead() > 0.3; }, 5000));
    w.stop_player();
    EXPECT_FALSE(pic->playhead());

    // An audio output that cannot be opened: no "再生中", and the reason.
    qputenv("SDL_AUDIODRIVER", "sonaro-no-such-driver");
    w.findings().on_track_double(w.findings().track_rows().by_rel.value(QStringLiteral("01_間.wav")));
    EXPECT_TRUE(wait_until([&] { return w.status_text().startsWith(QStringLiteral("再生できませんでした：")); }, 10000))
        << w.status_text().toStdString();
    EXPECT_EQ(w.status_text(), QStringLiteral("再生できませんでした：音声の出力先（サウンドデバイス）を開けません"));
    EXPECT_FALSE(pic->playhead());
}

TEST_F(PictureTest, DetailButtonsKeepOneWidth) {
    app = std::make_unique<MainWindow>();
    DetailPane* pane = app->detail_pane();
    app->show();
    const int width = pane->btn_ignore->width();
    pane->btn_ignore->setText(QStringLiteral("まとめて無視する"));
    EXPECT_GE(width, pane->btn_ignore->sizeHint().width());
    for (QPushButton* b : {pane->btn_play, pane->btn_stop, pane->btn_ignore, pane->btn_open})
        EXPECT_EQ(b->maximumWidth(), width);
}
