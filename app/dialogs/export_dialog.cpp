/*
 * Lets the user choose how a checked work is exported, previews the effect, and runs the export as
 * a background task. The constructor builds the sections from the stored settings; changes to
 * sources, loudness or kept silence then refresh the expected loudness or the fix counts, which
 * are computed on copies of the settings. Pressing OK gathers the controls into one request, has
 * it planned, and goes through refusals and questions in a fixed order, saving the choices
 * partway. The dialog then closes and hands copies to submit_export, whose completion reports over
 * the host's widget and adds the output folder to the work list.
 */
#include "dialogs/export_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <any>
#include <mutex>

#include "base/errors.h"
#include "checks/findings.h"
#include "display/labels.h"
#include "sales_summary.h"
#include "desktop/open_files.h"
#include "dialogs/messages.h"
#include "sales_prepare.h"
#include "sales_texts.h"
#include "out_dir.h"
#include "files/output_file.h"
#include "loudness.h"
#include "dialogs/pickers.h"
#include "settings/limits.h"
#include "dialogs/settings_dialog.h"
#include "sources.h"

namespace sonaro::gui {

namespace {

const QChar IDEO_SPACE(0x3000);
// Caps each list in the closing message, so that an export of a large work still gives a message
// box that fits the screen.
constexpr int MAX_LISTED = 10;

// A read-only selector that shows `current` even when a hand-edited
// settings file holds a value outside the usual choices.
QComboBox* selector(QWidget* parent, const QStringList& values, const QString& current, int chars) {
    auto* c = new QComboBox(parent);
    c->addItems(values);
    // With a stored depth of 32 the list becomes 元のまま, 16, 24, 32. Without the extra entry
    // setCurrentText would find no match and leave the first one current, and ok() would then
    // store that instead of the user's value.
    if (!values.contains(current)) c->addItem(current);
    c->setCurrentText(current);
    // Together with the adjust policy this sets the width from `chars` and not from the longest
    // entry, so an unusual value added above does not widen the row.
    c->setMinimumContentsLength(chars);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return c;
}

// A section's content with the room it gets above and below.
QWidget* spaced(QWidget* parent, int above, int below) {
    auto* w = new QWidget(parent);
    w->setContentsMargins(0, above, 0, below);
    return w;
}

// These labels serve both the check boxes and the closing message, so a fix carries the same name
// before and after the export.
const QString FIX_EDGES_LABEL = QStringLiteral("先頭・末尾のフェード（A9）");
const QString FIX_DC_LABEL = QStringLiteral("DC オフセットの除去（A10）");
const QString FIX_HUM_LABEL = QStringLiteral("ハムを除く（A14）");
const QString TRIM_LABEL = QStringLiteral("先頭・末尾の無音を詰める（A7）");

QString tracks_text(int n) { return QStringLiteral("%1 トラック").arg(n); }

// The selector text of a rate or bit depth; its integer reading
// (QString::toLongLong) gives KEEP_SOURCE back for "元のまま".
const QString KEEP_TEXT = QStringLiteral("元のまま");
QString depth_text(std::int64_t v) { return v == sales::KEEP_SOURCE ? KEEP_TEXT : QString::number(v); }

// A rate remembered from another work is kept only when some file of this
// work has it; else this work's files would be resampled to a rate that
// suited other files.
QString initial_rate(std::int64_t remembered, const Work& work) {
    // With 48000 remembered, a work holding one 48000 Hz file starts at "48000", while a work of
    // 44100 Hz files starts at "元のまま". When no file has a known rate there is nothing to compare
    // with, and the remembered rate is shown as it is.
    bool any_rate = false;
    for (const AudioFile& a : work.audio) {
        if (a.sample_rate() == remembered) return depth_text(remembered);
        any_rate = any_rate || a.sample_rate() > 0;
    }
    return any_rate ? KEEP_TEXT : depth_text(remembered);
}

// What the export task carries from the dialog: everything it needs, as
// copies, because the dialog is gone when the task runs.
struct ExportRun {
    std::vector<sales::Job> jobs;
    ExportSettings cfg;
    QString cover;
    QString out_dir;  // as typed
    // For the problems the export passes on: the work as checked and what
    // its check found.
    Work work;
    std::vector<Finding> findings;
    Thresholds thresholds;
};

// The one place that knows how a task is submitted and how its result
// comes back.
void submit_export(DialogHost& host, const ItemPtr& item, ExportRun run) {
    // The task body and the completion both need the run. Sharing one const object spares a second
    // copy of the work and its findings, and neither side can change what the other reads.
    const auto shared = std::make_shared<const ExportRun>(std::move(run));
    struct Outcome {
        std::vector<sales::Failure> failures;
        files::WriteTally tally;
        std::vector<sales::Lowered> lowered;
        std::vector<sales::Reached> reached;
        std::vector<sales::Unmended> unmended;
    };
    // The outputs in place so far, which a cancelled run has no outcome to
    // carry: filled on the task thread, read by the completion.
    struct Written {
        std::mutex mutex;
        QStringList paths;
    };
    const auto written = std::make_shared<Written>();
    host.submit<Outcome>(
        {QStringLiteral("export"), item}, QStringLiteral("書き出し中：") + item->name(),
        [shared, written](const CancelEvent& cancel, const ProgressFn& progress) {
            Outcome o;
            // Called with a job whose output is in place. The lock pairs with the one in the
            // completion, since the two run on different threads.
            const auto note = [&written](const sales::Job& j) {
                const std::lock_guard lock(written->mutex);
                written->paths << j.out;
            };
            // Jobs that fail come back as a list and not as an error of the whole task, so an
            // export that succeeded in part still reaches the normal closing message. The tally,
            // the lowered and the reached tracks are filled through the pointers.
            o.failures = sales::run(shared->jobs, shared->cfg, shared->cover, &cancel, progress, note, &o.tally,
                                    &o.lowered, 0, &o.reached);
            // Read from the written files, which takes decoding them.
            o.unmended = sales::unmended_in_outputs(shared->work, shared->findings, shared->jobs, o.failures,
                                                    shared->thresholds, &cancel);
            return o;
        },
        [&host, item, shared, written](Outcome outcome, const TaskError& error) {
            // Cancellation is told apart before other errors because it has its own message, which
            // names what was already written. Both branches return early, so a cancelled or broken
            // export adds no folder to the work list.
            if (error.cancelled()) {
                if (host.closing()) return;
                const std::lock_guard lock(written->mutex);
                info_box(host.host_widget(), sales::cancelled_text(shared->jobs, written->paths, shared->out_dir));
                return;
            }
            if (error) {
                error_box(host.host_widget(), QStringLiteral("書き出しに失敗しました：\n") + error.message);
                return;
            }
            // The answer decides only whether the folder opens; it is added to the work list
            // either way. The origin handed on is the item's own when it has one, so a folder
            // exported from an exported folder still names the first work.
            if (ask_yes_no(host.host_widget(), detail::export_done_text(shared->jobs, outcome.failures, shared->out_dir,
                                                                        outcome.tally, outcome.lowered, outcome.unmended,
                                                                        outcome.reached)))
                desktop::open_path(QDir::toNativeSeparators(QFileInfo(shared->out_dir).absoluteFilePath()));
            // Checked as a work of its own, also when every job failed:
            // the user then sees what is (not) there.
            host.add_paths({shared->out_dir}, item->origin.isEmpty() ? item->work.name : item->origin);
        });
}

}  // namespace

namespace detail {

// Builds the closing question from top to bottom: the count and the folder, then one paragraph per
// subject that has something to say. The count is jobs less failures, so 12 jobs with 2 failures
// read as 10 files; this relies on a job appearing at most once among the failures.
QString export_done_text(const std::vector<sales::Job>& jobs, const std::vector<sales::Failure>& failures,
                         const QString& out_dir, const files::WriteTally& tally,
                         const std::vector<sales::Lowered>& lowered, const std::vector<sales::Unmended>& unmended,
                         const std::vector<sales::Reached>& reached) {
    QString text = QStringLiteral("%1 個のファイルを書き出しました。\n").arg(jobs.size() - failures.size()) + out_dir;
    const auto list = [&text](const QString& heading, const QStringList& lines) {
        // An empty list adds nothing, not even its heading, so callers need not test first.
        if (lines.isEmpty()) return;
        text += QStringLiteral("\n\n") + heading;
        for (const QString& line : lines.mid(0, MAX_LISTED)) text += QLatin1Char('\n') + line;
        // Exactly ten lines are shown complete; an eleventh is replaced by the ellipsis.
        if (lines.size() > MAX_LISTED) text += QStringLiteral("\n…");
    };
    // These two lists follow from the plan alone, while the lowered and reached tracks below are
    // results of the run itself.
    const sales::CappedTracks capped = sales::capped_tracks(jobs);
    list(sales::HELD_BELOW_HEADING, capped.held_below);
    list(sales::TURNED_DOWN_HEADING, capped.turned_down);
    list(sales::LOWERED_HEADING, sales::lowered_lines(lowered));
    list(sales::REACHED_HEADING, sales::reached_lines(reached));
    const sales::FixCounts fixed = sales::fixed_tracks(jobs, failures);
    // Equality with a default-made value means that nothing was fixed. Without the test the
    // heading would stand there with no lines under it.
    if (fixed != sales::FixCounts{}) {
        text += QStringLiteral("\n\n書き出し時に直したトラック：");
        for (const auto& [label, n] : {std::pair{FIX_EDGES_LABEL, fixed.edges}, std::pair{FIX_DC_LABEL, fixed.dc},
                                       std::pair{FIX_HUM_LABEL, fixed.hum}, std::pair{TRIM_LABEL, fixed.trim}})
            if (n > 0) text += QLatin1Char('\n') + label + IDEO_SPACE + tracks_text(n);
    }
    if (!unmended.empty()) text += QStringLiteral("\n\n") + sales::UNMENDED_HEADING + QLatin1Char('\n') +
                                  sales::unmended_lines(unmended, MAX_LISTED).join(QLatin1Char('\n'));
    if (!failures.empty()) {
        text += QStringLiteral("\n\n失敗：");
        for (size_t i = 0; i < failures.size() && i < MAX_LISTED; ++i) {
            const sales::Failure& f = failures[i];
            text += QLatin1Char('\n') + f.job.src.rel + QStringLiteral("（") + f.job.fmt + QStringLiteral("）：") + f.error;
        }
    }
    // The tally may have nothing to report, in which case its text is empty and the paragraph is
    // left out.
    if (const QString t = files::tally_text(tally); !t.isEmpty()) text += QStringLiteral("\n\n") + t;
    return text + QStringLiteral("\n\nフォルダを開きますか？");
}

}  // namespace detail

// The base class is initialised first, so the title can still read `item` before it is moved into
// item_; from then on only item_ may be used, as work_ does. The dialog shows itself at the end of
// this constructor and is destroyed when it closes, so it has to be created with new.
ExportDialog::ExportDialog(DialogHost& host, ItemPtr item)
    : Dialog(host.host_widget(), QStringLiteral("書き出し：") + item->name()), host_(host), item_(std::move(item)), work_(item_->work) {
    const ExportSettings& cfg = host_.settings().export_;
    auto* grid = new QGridLayout(body());
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(3, 1);
    // Each section takes one grid row across all four columns; headings and contents alternate, so
    // a new section needs two row numbers of its own.
    const auto section = [grid](QWidget* w, int row) { grid->addWidget(w, row, 0, 1, 4, Qt::AlignLeft); };

    // ---- sources
    section(heading(QStringLiteral("元にする版（フォルダ）"), body()), 0);
    QWidget* src = spaced(body(), 2, 10);
    auto* src_layout = new QVBoxLayout(src);
    src_layout->setContentsMargins(0, 0, 0, 0);
    auto [area, inner] = scroll_area(src);
    src_layout->addWidget(area);
    auto* list = new QVBoxLayout(inner);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    // The proposed folders depend on this work alone. Which folders were ticked for an earlier
    // work is not remembered.
    const QStringList defaults = deliver::default_sources(work_);
    const std::vector<deliver::LossyCopy> copies = deliver::lossy_copies(work_);
    for (const VersionDir& d : work_.dirs()) {
        QString label =
            display::folder_title(d.dir_rel) + IDEO_SPACE + QStringLiteral("%1 個").arg(d.files.size()) + IDEO_SPACE;
        // The first file stands for the whole folder in the label. A folder that is empty, or
        // whose first file has no probe result, shows its name and count without a format.
        if (!d.files.empty() && d.files.front()->probe) label += d.files.front()->format_label();
        auto* box = new QCheckBox(label, inner);
        box->setChecked(defaults.contains(d.dir_rel));
        list->addWidget(box);
        // Kept in the order of the work's folders, which is also the order in which
        // chosen_sources() returns the ticked ones.
        sources_.emplace_back(d.dir_rel, box);
        for (const deliver::LossyCopy& c : copies) {
            if (c.dir_rel != d.dir_rel) continue;
            // Under the box's text, so it reads as that folder's note.
            QLabel* note = grey_note(deliver::lossy_copy_note(c), inner);
            // The indent is the width of the check mark plus its gap, asked of the style in use,
            // so the note starts where the box's text does under any theme.
            note->setContentsMargins(box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                                         box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box),
                                     0, 0, 2);
            note->setWordWrap(true);
            list->addWidget(note);
            copy_notes_.emplace_back(d.dir_rel, note);
        }
    }
    list->addWidget(grey_note(QStringLiteral("※ 形式違いだけのフォルダ（wav と mp3 など）は、良い方の 1 つだけを選ぶのが基本です。"), inner),
                    0, Qt::AlignLeft);
    section(src, 1);

    // ---- formats
    section(heading(QStringLiteral("形式"), body()), 2);
    section(build_formats(cfg), 3);

    // ---- layout
    section(heading(QStringLiteral("フォルダ構成"), body()), 4);
    auto* radios = new QWidget(body());
    auto* radio_col = new QVBoxLayout(radios);
    radio_col->setContentsMargins(0, 0, 0, 0);
    radio_col->setSpacing(0);
    layout_ = new QButtonGroup(this);
    for (const auto& [value, text] : {std::pair{QStringLiteral("format"), QStringLiteral("形式／版（wav/SEあり/01.wav）")},
                                      std::pair{QStringLiteral("version"), QStringLiteral("版／形式（SEあり/wav/01.wav）")}}) {
        auto* r = new QRadioButton(text, radios);
        // The stored settings value travels as a property, and ok() and layout_radio() read it
        // back from there; the visible text can change without touching the settings.
        r->setProperty("value", value);
        // A stored layout that matches neither value leaves both buttons unticked, and ok() then
        // keeps the stored one.
        r->setChecked(cfg.layout == value);
        layout_->addButton(r);
        radio_col->addWidget(r, 0, Qt::AlignLeft);
    }
    section(radios, 5);

    // ---- loudness and tags
    section(heading(QStringLiteral("音量そろえ・タグ"), body()), 6);
    section(build_loudness_and_tags(cfg), 7);

    // ---- fixes
    section(heading(QStringLiteral("書き出し時に直す"), body()), 8);
    section(build_fixes(cfg), 9);

    // ---- output folder
    section(heading(QStringLiteral("出力先"), body()), 10);
    auto* out_row_w = new QWidget(body());
    auto* out_row = new QHBoxLayout(out_row_w);
    out_row->setContentsMargins(0, 0, 0, 0);
    out_row->setSpacing(4);
    out_ = fixed_entry(out_row_w, 70);
    // Proposed anew from the work each time. The folder of the last export is not offered, as it
    // would belong to another work.
    out_->setText(QDir::toNativeSeparators(deliver::default_out_dir(work_) + QStringLiteral("/販売用")));
    auto* browse = new QPushButton(QStringLiteral("参照…"), out_row_w);
    connect(browse, &QPushButton::clicked, this, [this] { browse_dir(this, out_, QStringLiteral("出力先")); });
    out_row->addWidget(out_);
    out_row->addWidget(browse);
    out_row->addStretch(1);
    section(out_row_w, 11);
    QWidget* note = spaced(body(), 6, 0);
    auto* note_layout = new QVBoxLayout(note);
    note_layout->setContentsMargins(0, 0, 0, 0);
    note_layout->addWidget(grey_note(QStringLiteral("書き出し後、出力フォルダを自動で検査して一覧に追加します。"), note));
    section(note, 12);
    // The empty last row takes any extra height, so the sections stay together when the dialog is
    // made taller.
    grid->setRowStretch(13, 1);

    // Connected only now because the two handlers read the loudness controls, the silence entry
    // and the count labels, which the later sections create. Ticking the default folders above
    // must not reach them before that.
    for (const auto& [rel, box] : sources_)
        connect(box, &QCheckBox::toggled, this, [this] {
            update_fix_counts();
            update_expected();
        });
    // The kept silence affects which tracks count as trimmable, so only the counts are refreshed;
    // the loudness preview does not read this entry.
    connect(keep_, &QLineEdit::textChanged, this, [this] { update_fix_counts(); });
    // The starting values were set before the signals were connected, so the first texts have to
    // be asked for here.
    update_fix_counts();
    update_expected();

    buttons(QStringLiteral("書き出す"), [this] { ok(); });
    // Comes last, since it shows the window, and returns at once without waiting for the user;
    // what happens next is started by the buttons.
    modal();
}

// Lays out one row per entry of FORMAT_LABELS, with extra controls for the ids that have options.
// ok() reads the wav and flac selectors and the mp3 buttons without asking whether they exist, so
// those three ids have to stay in the table.
QWidget* ExportDialog::build_formats(const ExportSettings& cfg) {
    QWidget* w = spaced(body(), 2, 10);
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(0);
    g->setVerticalSpacing(2);
    const QStringList bits{KEEP_TEXT, QStringLiteral("16"), QStringLiteral("24")};
    const QStringList rates{KEEP_TEXT, QStringLiteral("44100"), QStringLiteral("48000")};
    const auto bit_label = [w] {
        auto* l = new QLabel(QStringLiteral("bit"), w);
        l->setContentsMargins(2, 0, 8, 0);
        return l;
    };
    int row = 0;
    for (const auto& [id, label] : sales::FORMAT_LABELS) {
        auto* box = new QCheckBox(label, w);
        box->setMinimumWidth(char_width(box, 12));
        box->setChecked(cfg.formats.contains(id));
        g->addWidget(box, row, 0, Qt::AlignLeft);
        formats_.emplace_back(id, box);
        if (id == QLatin1String("wav") || id == QLatin1String("flac")) {
            const bool wav = id == QLatin1String("wav");
            // The bit depth is taken over as remembered. Only the rate goes through initial_rate,
            // which weighs it against the files of this work.
            QComboBox* b = selector(w, bits, depth_text(wav ? cfg.wav_bits : cfg.flac_bits), 8);
            QComboBox* r = selector(w, rates, initial_rate(wav ? cfg.wav_rate : cfg.flac_rate, work_), 8);
            (wav ? wav_bits_ : flac_bits_) = b;
            (wav ? wav_rate_ : flac_rate_) = r;
            g->addWidget(b, row, 1, Qt::AlignLeft);
            g->addWidget(bit_label(), row, 2, Qt::AlignLeft);
            g->addWidget(r, row, 3, Qt::AlignLeft);
            auto* hz = new QLabel(QStringLiteral("Hz"), w);
            hz->setContentsMargins(2, 0, 0, 0);
            g->addWidget(hz, row, 4, Qt::AlignLeft);
        } else if (id == QLatin1String("mp3")) {
            mp3_mode_ = new QButtonGroup(this);
            auto* cbr = new QRadioButton(QStringLiteral("320kbps（固定）"), w);
            cbr->setProperty("value", QStringLiteral("320"));
            auto* vbr = new QRadioButton(QStringLiteral("V0（可変・最高音質）"), w);
            vbr->setProperty("value", QStringLiteral("v0"));
            for (QRadioButton* r : {cbr, vbr}) {
                // An unknown stored mode ticks neither button; ok() then finds no checked button
                // and leaves the stored mode alone.
                r->setChecked(cfg.mp3_mode == r->property("value").toString());
                mp3_mode_->addButton(r);
            }
            // Each radio button spans two columns, in line with the depth and its unit and the
            // rate and its unit in the wav and flac rows.
            g->addWidget(cbr, row, 1, 1, 2, Qt::AlignLeft);
            g->addWidget(vbr, row, 3, 1, 2, Qt::AlignLeft);
        } else if (id == QLatin1String("m4a")) {
            // Plain text, as this format offers no choice; ok() has nothing to read back for it.
            g->addWidget(new QLabel(QStringLiteral("256kbps"), w), row, 1, 1, 2, Qt::AlignLeft);
        }
        ++row;
    }
    g->setColumnStretch(5, 1);
    return w;
}

QWidget* ExportDialog::build_loudness_and_tags(const ExportSettings& cfg) {
    QWidget* w = spaced(body(), 2, 10);
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(4);
    g->setVerticalSpacing(2);

    normalize_ = new QCheckBox(QStringLiteral("各トラックの音量を"), w);
    normalize_->setChecked(cfg.normalize);
    target_ = fixed_entry(w, 6);
    target_->setAlignment(Qt::AlignRight);
    target_->setText(general_format(cfg.target_lufs));
    g->addWidget(normalize_, 0, 0, Qt::AlignLeft);
    g->addWidget(target_, 0, 1, Qt::AlignLeft);
    // The ceiling comes from the constant the export code defines, so the note changes along with
    // it.
    const QString normalize_note = QStringLiteral("LUFS にそろえる（ピークは ") +
                                   display::ceiling_text(sales::TP_CEILING) + QStringLiteral(" まで）");
    g->addWidget(new QLabel(normalize_note, w), 0, 2, 1, 2, Qt::AlignLeft);

    loudness_ = new QComboBox(w);
    for (const auto& [id, label] : deliver::LOUDNESS_LABELS) loudness_->addItem(label, id);
    // findData gives -1 for an id that is not in the list. The max turns that into 0, so a
    // hand-edited setting falls back to the first way instead of showing an empty selector.
    loudness_->setCurrentIndex(std::max(0, loudness_->findData(cfg.loudness)));
    g->addWidget(new QLabel(QStringLiteral("そろえ方"), w), 1, 0, Qt::AlignLeft);
    g->addWidget(loudness_, 1, 1, 1, 3, Qt::AlignLeft);
    // What each track is expected to reach, from the check's figures.
    expected_ = new QPlainTextEdit(w);
    expected_->setReadOnly(true);
    expected_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Room for six lines of text plus 12 pixels for the frame and margins; longer previews scroll
    // inside the box.
    expected_->setFixedHeight(expected_->fontMetrics().lineSpacing() * 6 + 12);
    expected_->setMinimumWidth(expected_->fontMetrics().averageCharWidth() * 70);
    g->addWidget(expected_, 2, 0, 1, 4, Qt::AlignLeft);
    // Set by hand because the toggled signal is connected after the box got its starting state.
    // The target entry stays usable while aligning is off, and a valid number typed there is still
    // stored.
    loudness_->setEnabled(cfg.normalize);
    connect(normalize_, &QCheckBox::toggled, this, [this](bool on) {
        loudness_->setEnabled(on);
        update_expected();
    });
    connect(target_, &QLineEdit::textChanged, this, [this] { update_expected(); });
    connect(loudness_, &QComboBox::currentIndexChanged, this, [this] { update_expected(); });

    g->addWidget(new QLabel(QStringLiteral("アルバム名"), w), 3, 0, Qt::AlignLeft);
    album_ = fixed_entry(w, 50);
    // An empty stored album stands for "use the work's name". ok() writes it back as empty when
    // the text equals that name.
    album_->setText(cfg.tag_album.isEmpty() ? work_.name : cfg.tag_album);
    g->addWidget(album_, 3, 1, 1, 3, Qt::AlignLeft);

    g->addWidget(new QLabel(QStringLiteral("サークル名"), w), 4, 0, Qt::AlignLeft);
    artist_ = fixed_entry(w, 50);
    artist_->setText(cfg.tag_artist);
    g->addWidget(artist_, 4, 1, 1, 3, Qt::AlignLeft);

    cover_ = new QCheckBox(QStringLiteral("ジャケット画像"), w);
    cover_->setChecked(cfg.cover);
    g->addWidget(cover_, 5, 0, Qt::AlignLeft);
    auto* cover_row = new QHBoxLayout;
    cover_row->setContentsMargins(0, 0, 0, 0);
    cover_row->setSpacing(4);
    cover_path_ = fixed_entry(w, 50);
    // The path is looked up in this work even when the box is unticked, so ticking it later has an
    // image ready.
    cover_path_->setText(deliver::find_cover(work_));
    auto* pick = new QPushButton(QStringLiteral("選ぶ…"), w);
    connect(pick, &QPushButton::clicked, this, [this] { pick_cover(); });
    cover_row->addWidget(cover_path_);
    cover_row->addWidget(pick);
    cover_row->addStretch(1);
    g->addLayout(cover_row, 5, 1, 1, 3);
    keep_number_ = new QCheckBox(QStringLiteral("曲名にファイル名の先頭の番号（「01_」など）を残す"), w);
    keep_number_->setChecked(cfg.keep_number_in_title);
    g->addWidget(keep_number_, 6, 0, 1, 4, Qt::AlignLeft);
    g->setColumnStretch(3, 1);
    return w;
}

QWidget* ExportDialog::build_fixes(const ExportSettings& cfg) {
    QWidget* w = spaced(body(), 2, 10);
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(4);
    g->setVerticalSpacing(2);
    // Builds one fix row and stores its box and label through the references into the members. The
    // label starts empty: update_fix_counts writes the number once the dialog is complete.
    const auto row = [&](int r, const QString& label, bool on, QCheckBox*& box, QLabel*& count) {
        box = new QCheckBox(label, w);
        box->setChecked(on);
        box->setMinimumWidth(char_width(box, 30));
        count = grey_note(QString(), w);
        // A minimum width keeps the column steady while the counts change from one digit to
        // several.
        count->setMinimumWidth(char_width(count, 10));
        g->addWidget(box, r, 0, Qt::AlignLeft);
        g->addWidget(count, r, 1, Qt::AlignLeft);
    };
    // Ticked as they were for this work, never as for the last one.
    const ExportFixesChoice fixes = settings::remembered_fixes(host_.settings(), checks::work_key(work_));
    row(0, FIX_EDGES_LABEL, fixes.fix_edges, fix_edges_, edges_count_);
    row(1, FIX_DC_LABEL, fixes.fix_dc, fix_dc_, dc_count_);
    row(2, FIX_HUM_LABEL, fixes.fix_hum, fix_hum_, hum_count_);
    row(3, TRIM_LABEL, fixes.trim_silence, trim_, trim_count_);
    auto* keep_row = new QHBoxLayout;
    keep_row->setContentsMargins(0, 0, 0, 0);
    keep_row->setSpacing(4);
    keep_row->addWidget(new QLabel(QStringLiteral("残す無音"), w));
    keep_ = fixed_entry(w, 5, true);
    // The seconds come from the general export settings, unlike the ticks above, which are looked
    // up per work.
    keep_->setText(general_format(cfg.keep_silence_sec));
    keep_row->addWidget(keep_);
    keep_row->addWidget(new QLabel(QStringLiteral("秒"), w));
    keep_row->addStretch(1);
    // Placed in the row of the trimming box, as the number matters for that fix alone.
    g->addLayout(keep_row, 3, 2);
    g->setColumnStretch(2, 1);
    return w;
}

QStringList ExportDialog::chosen_sources() const {
    // With nothing ticked the list is empty. It is passed on like that, and the planning decides
    // what to say about it.
    QStringList sources;
    for (const auto& [rel, box] : sources_)
        if (box->isChecked()) sources << rel;
    return sources;
}

// The counts follow the chosen sources and the kept silence as typed; a
// rule switched off has nothing to fix.
void ExportDialog::update_expected() {
    // Plans a trial export from the controls as they stand and shows the expected loudness of its
    // jobs. It runs on each change, so a half-typed number must give a text in the box and never a
    // message window.
    if (!normalize_->isChecked()) {
        expected_->setPlainText(QStringLiteral("音量は変えません。"));
        return;
    }
    // A copy, so that trying values out does not alter the stored settings; those change in ok()
    // alone.
    ExportSettings cfg = host_.settings().export_;
    cfg.normalize = true;
    cfg.formats = {QStringLiteral("wav")};  // the loudness does not depend on the format
    cfg.loudness = loudness_->currentData().toString();
    const std::optional<double> target = num(target_->text());
    // An empty entry or a lone minus sign is no number, and the first test ends the condition
    // before the value is read. The range message stands in the preview until the number is valid
    // again.
    if (!target || !settings::TARGET_LUFS.allows(*target)) {
        expected_->setPlainText(settings::TARGET_LUFS.message.toString());
        return;
    }
    cfg.target_lufs = *target;
    // Declared outside the try, so that a refused plan leaves it empty and the preview can still
    // be written below.
    std::vector<sales::Job> jobs;
    try {
        // The temporary folder is only a placeholder for the output folder, as these jobs are
        // turned into text and then dropped.
        jobs = sales::plan(work_, chosen_sources(), cfg, QDir::tempPath(), host_.settings().thresholds);
    } catch (const ValidationError&) {
        // Refused again, with its reason, when the user asks to export.
    }
    expected_->setPlainText((QStringList{sales::EXPECTED_HEADING} + sales::expected_lines(jobs)).join(QLatin1Char('\n')));
}

void ExportDialog::update_fix_counts() {
    const Settings& st = host_.settings();
    ExportSettings cfg = st.export_;
    // While the entry holds no valid number the count goes by the stored silence, so it does not
    // jump about during typing.
    if (const std::optional<double> keep = num(keep_->text()); keep && settings::KEEP_SILENCE_SEC.allows(*keep))
        cfg.keep_silence_sec = *keep;
    const sales::FixCounts c = sales::fixable_tracks(work_, chosen_sources(), cfg, st.thresholds);
    const auto show = [&st](QCheckBox* box, QLabel* label, const char* rule, int n) {
        const bool rule_on = !st.rules_off.contains(QLatin1String(rule));
        // Only the enabled state changes, not the tick. The choice remembered for this work
        // therefore survives a time when its rule is switched off.
        box->setEnabled(rule_on);
        label->setText(tracks_text(rule_on ? n : 0));
    };
    show(fix_edges_, edges_count_, "A9", c.edges);
    show(fix_dc_, dc_count_, "A10", c.dc);
    show(fix_hum_, hum_count_, "A14", c.hum);
    show(trim_, trim_count_, "A7", c.trim);
}

// Gives the count label that belongs to a fix box by comparing pointers, and null for a box of
// another section.
QLabel* ExportDialog::fix_count(QCheckBox* box) const {
    if (box == fix_edges_) return edges_count_;
    if (box == fix_dc_) return dc_count_;
    if (box == fix_hum_) return hum_count_;
    if (box == trim_) return trim_count_;
    return nullptr;
}

// Looks a folder's box up by its relative path as the work spells it, comparing exactly; null when
// the work has no such folder.
QCheckBox* ExportDialog::source_box(const QString& rel) const {
    for (const auto& [r, box] : sources_)
        if (r == rel) return box;
    return nullptr;
}

// Null has two meanings here: the folder is unknown, or it is known and has no note. source_box()
// tells them apart.
QLabel* ExportDialog::source_note(const QString& rel) const {
    for (const auto& [r, note] : copy_notes_)
        if (r == rel) return note;
    return nullptr;
}

QCheckBox* ExportDialog::format_box(const QString& id) const {
    for (const auto& [f, box] : formats_)
        if (f == id) return box;
    return nullptr;
}

QRadioButton* ExportDialog::mp3_radio(const QString& mode) const {
    // The cast holds because build_formats puts nothing but radio buttons into this group; the
    // same goes for layout_radio() and its group.
    for (QAbstractButton* b : mp3_mode_->buttons())
        if (b->property("value").toString() == mode) return static_cast<QRadioButton*>(b);
    return nullptr;
}

QRadioButton* ExportDialog::layout_radio(const QString& layout) const {
    for (QAbstractButton* b : layout_->buttons())
        if (b->property("value").toString() == layout) return static_cast<QRadioButton*>(b);
    return nullptr;
}

void ExportDialog::pick_cover() {
    PickerRequest r;
    r.kind = PickerKind::OpenFile;
    r.title = QStringLiteral("ジャケット画像");
    r.filter = QStringLiteral("画像 (*.jpg *.jpeg *.png)");
    const QString chosen = pick(this, r);
    // An empty result means the picker was cancelled, so both the path and the tick stay as they
    // were.
    if (chosen.isEmpty()) return;
    cover_path_->setText(QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(chosen).absoluteFilePath())));
    // Picking an image implies wanting it, and without the tick the chosen path would not be used
    // as a cover.
    cover_->setChecked(true);
}

// Works in stages: read the controls, plan, refuse what cannot go ahead, save the choices, confirm
// overwriting, then close and submit. Each return before close() leaves the dialog open with
// everything typed into it, so the user can correct one thing and press the button again.
void ExportDialog::ok() {
    const QStringList sources = chosen_sources();
    QStringList formats;
    for (const auto& [id, box] : formats_)
        if (box->isChecked()) formats << id;
    const std::optional<double> target = num(target_->text());
    const QString out = out_->text().trimmed();

    // A target outside the range is refused when aligning, and not stored
    // when not, so the next alignment cannot start from it; the same for a
    // kept silence with trimming off.
    const bool target_ok = target && settings::TARGET_LUFS.allows(*target);
    const std::optional<double> typed_keep = num(keep_->text());
    const bool keep_ok = typed_keep && settings::KEEP_SILENCE_SEC.allows(*typed_keep);
    // An unusable number is replaced by the stored one. With trimming off the export goes on with
    // that; with trimming on it is refused further down.
    const double keep = keep_ok ? *typed_keep : host_.settings().export_.keep_silence_sec;
    // What the export will refuse, before anything is saved or written.
    const QString album = album_->text().trimmed();
    sales::ExportRequest request;
    request.sources = sources;
    request.sources_chosen = true;
    // Starting from the stored settings means that a field without a control here, or with no
    // usable value, keeps what it had.
    request.cfg = host_.settings().export_;
    request.cfg.formats = formats;
    request.cfg.wav_bits = wav_bits_->currentText().toLongLong();
    request.cfg.wav_rate = wav_rate_->currentText().toLongLong();
    request.cfg.flac_bits = flac_bits_->currentText().toLongLong();
    request.cfg.flac_rate = flac_rate_->currentText().toLongLong();
    // No button is checked when the stored mode matched none of them; the mode copied above then
    // stays.
    if (QAbstractButton* b = mp3_mode_->checkedButton()) request.cfg.mp3_mode = b->property("value").toString();
    if (QAbstractButton* b = layout_->checkedButton()) request.cfg.layout = b->property("value").toString();
    request.cfg.normalize = normalize_->isChecked();
    request.cfg.loudness = loudness_->currentData().toString();
    // A bad target leaves the stored one in the request, so planning still works with a number and
    // can report problems with the choices first.
    if (target_ok) request.cfg.target_lufs = *target;
    request.cfg.tag_album = album;
    request.cfg.tag_artist = artist_->text().trimmed();
    request.cfg.cover = cover_->isChecked();
    request.cfg.keep_number_in_title = keep_number_->isChecked();
    request.cfg.fix_edges = fix_edges_->isChecked();
    request.cfg.fix_dc = fix_dc_->isChecked();
    request.cfg.fix_hum = fix_hum_->isChecked();
    request.cfg.trim_silence = trim_->isChecked();
    request.cfg.keep_silence_sec = keep;
    request.out_dir = out;
    request.cover = cover_path_->text().trimmed();
    // Planned once, and its refusal is then examined by kind. If a refused choice and a mistyped
    // target occur together, the message about the choice appears and the target is reported on
    // the next try.
    const sales::ExportPlan plan = sales::prepare_export(work_, request, host_.settings());
    using Kind = deliver::Refusal::Kind;
    // What was chosen comes first, the typed numbers next, then the place:
    // each refused before the stored choices change.
    if (plan.refusal && plan.refusal->kind == Kind::Choice) {
        error_box(this, plan.refusal->message);
        return;
    }
    // Text that is no number and a number outside the range get separate messages. With aligning
    // off neither matters, and the stored target remains.
    if (normalize_->isChecked() && !target) {
        error_box(this, sales::texts::target_not_a_number());
        return;
    }
    if (normalize_->isChecked() && !target_ok) {
        error_box(this, settings::TARGET_LUFS.message.toString());
        return;
    }
    // Here one message covers both the unreadable and the out-of-range entry, and it is skipped
    // when nothing is to be trimmed.
    if (trim_->isChecked() && !keep_ok) {
        error_box(this, settings::KEEP_SILENCE_SEC.message.toString());
        return;
    }
    if (plan.refusal && plan.refusal->kind == Kind::Place) {
        error_box(this, plan.refusal->message);
        return;
    }
    // Asked before saving, so answering no returns to the dialog with the stored settings
    // untouched.
    if (!plan.lossy.isEmpty()) {
        QStringList lines;
        for (const QString& rel : plan.lossy) lines << display::folder_text(rel);
        if (!ask_yes_no(this, sales::texts::lossy_question(lines))) return;
    }

    // Saved before any later refusal is shown, so the choices persist.
    ExportSettings& saved = host_.settings().export_;
    // `saved` refers into the host's settings, so this assignment already changes them in memory;
    // save_settings() below is what keeps them.
    saved = request.cfg;
    // The fixes are filed under this work's key first and then reset in the general settings. Both
    // steps are needed: the first lets this work find its ticks again, the second keeps them from
    // passing to other works.
    settings::remember_fixes(host_.settings(), checks::work_key(work_), settings::fixes_of(request.cfg));
    settings::apply_fixes(saved, {});
    // The work's own name is what the next work's dialog proposes anyway;
    // storing it would propose this work's name for every other work.
    saved.tag_album = album == work_.name ? QString() : album;
    host_.save_settings();
    // What is left here is a refusal that is neither about a choice nor about the place. The
    // choices are kept although the export does not start.
    if (plan.refusal) {
        error_box(this, plan.refusal->message);
        return;
    }
    // Uses the plan's own list of outputs and its record of which may be replaced. Declining
    // returns to the dialog, but the settings saved above stay saved.
    if (!confirm_files(this, plan.outputs(), plan.replaceable)) return;

    ExportRun run;
    run.jobs = plan.jobs;
    // The settings as the plan returned them go to the task, not the request's, so they match the
    // jobs planned with them.
    run.cfg = plan.cfg;
    run.cover = plan.cover;
    run.out_dir = out;
    run.work = work_;
    // Copied now, together with the thresholds, so the task judges the outputs by the state at the
    // moment of export even if the item or the settings change while it runs.
    run.findings = item_->findings;
    run.thresholds = host_.settings().thresholds;
    // Taken out of the members before close(), which schedules the destruction of this dialog; the
    // call after it then needs nothing from the object.
    DialogHost& host = host_;
    const ItemPtr item = item_;
    // Closed before the task is submitted, so the window is usable again while the export runs and
    // its messages do not appear over a dialog that is going away.
    close();
    submit_export(host, item, std::move(run));
}

}  // namespace sonaro::gui
