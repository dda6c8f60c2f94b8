/*
 * Packs a work's sales folder, optional trial folder and ticked extras into zip archives, showing
 * estimated sizes while the user chooses. The constructor builds the controls and ends with a
 * first update_sizes(). Both the summary and ok() read the controls through choice(), but ok()
 * prepares its plans afresh instead of reusing the summary's. After a refusal check and up to
 * three questions, ok() stores the ticks, closes the dialog and passes the plans to submit_zip(),
 * whose callbacks hold no pointer to the dialog. The extra labels, both box lists and extras_
 * share one index order, which reading and restoring the ticks depends on.
 */
#include "dialogs/zip_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "display/display.h"
#include "base/errors.h"
#include "display/palette.h"
#include "dialogs/messages.h"
#include "out_dir.h"
#include "files/output_file.h"
#include "desktop/open_files.h"
#include "zip_prepare.h"
#include "zip_set.h"
#include "zip_summary.h"
#include "zip_texts.h"

namespace sonaro::gui {

namespace {

constexpr int ENTRY_CHARS = 70;
// The split check box's label without its hint; the limit question names
// the box by it.
const QString SPLIT_LABEL = QStringLiteral("最上位のフォルダ（形式）ごとに別の zip にする");
// The size split box's label without its hint, named by the limit question.
const QString SPLIT_SIZE_LABEL = QStringLiteral("上限を超えないように分ける");

// The width is only a minimum: column 0 of the grid takes the spare width, so the field widens
// with the dialog.
QLineEdit* path_entry(const QString& text, QWidget* parent) {
    auto* e = new QLineEdit(text, parent);
    e->setMinimumWidth(char_width(e, ENTRY_CHARS) + 8);
    return e;
}


// The task: everything it needs is copied in, so the dialog may be gone
// long before it runs. Kept in one place on purpose: the task runner's
// result type is about to change.
void submit_zip(DialogHost& host, const ItemPtr& item, std::vector<zip::ArchivePlan> plans, const QString& out_dir,
                files::Replaceable replaceable) {
    using Result = zip::ZipResult;
    // The lambda owns the plans and the replaceable map by move and the folder by copy, so nothing
    // in it refers back to the caller's locals.
    auto body = [plans = std::move(plans), out_dir, replaceable = std::move(replaceable)](const CancelEvent& cancel,
                                                                                        const ProgressFn& progress) {
        return zip::write_zips(plans, out_dir, replaceable, &cancel, progress);
    };
    // The message boxes hang on the host's widget, not on the dialog, because ok() closes the
    // dialog before it submits.
    QWidget* parent = host.host_widget();
    // Cancellation is tested before the general error, so a run the user stopped ends without any
    // message.
    auto done = [parent, out_dir](const Result& result, const TaskError& error) {
        if (error.cancelled()) return;
        if (error) {
            error_box(parent, zip::texts::failed() + QLatin1Char('\n') + error.message);
            return;
        }
        // A run that finished without a task error can still have made no archive; zip_done()
        // turns that into an error text, shown without the offer to open the folder.
        const detail::ZipDone done_text = detail::zip_done(result);
        if (done_text.error) {
            error_box(parent, done_text.text);
            return;
        }
        const QString text = done_text.text;
        if (ask_yes_no(parent, text)) desktop::open_path(out_dir);
    };
    host.submit<Result>({QStringLiteral("zip"), item}, QStringLiteral("zip を作成中：") + item->name(), std::move(body),
                        std::move(done));
}

}  // namespace

namespace detail {

// On success the question is appended here, so the text has to be shown in a yes/no box; an error
// text carries no question and suits a plain error box.
ZipDone zip_done(const zip::ZipResult& result) {
    const zip::RunSummary summary = zip::summary(result);
    if (summary.error) return {summary.text, true};
    return {summary.text + QStringLiteral("\n\nフォルダを開きますか？"), false};
}

// Writes one line per plan, then the limit if there is one. An empty plan list gives a "nothing
// yet" line and leaves `over` false.
ZipSummary zip_summary(const std::vector<zip::ArchivePlan>& plans, qint64 limit) {
    ZipSummary s;
    QStringList lines;
    for (const auto& p : plans) {
        // The printed size is the sum of the entries, while the test below uses the bound with
        // headers. With a limit of 1000 bytes, entries of 990 and a bound of 1010 print as 990 and
        // are still marked.
        const qint64 size = zip::total_size(p.entries);
        QString line = QStringLiteral("%1：約 %2（%3 ファイル）").arg(p.file_name, zip::human(size)).arg(p.entries.size());
        // Held against the limit with the headers, as the size split holds it.
        if (!p.unfit.isEmpty()) {
            // Tested first, so an archive with a file that cannot fit gets this mark alone and not
            // the over-limit one as well. Both cases set `over`, which colours the summary.
            line += QStringLiteral("\u3000← 1 つで上限を超えるファイルのため作れません");
            s.over = true;
        } else if (zip::over_zip_limit(zip::archive_bound(p.entries), limit)) {
            line += QStringLiteral("\u3000← 上限超え");
            s.over = true;
        }
        lines << line;
    }
    if (plans.empty()) lines << zip::texts::nothing_to_pack_yet();
    if (limit > 0) lines << QStringLiteral("上限：%1（設定で変更できます）").arg(zip::human(limit));
    s.text = lines.join(QLatin1Char('\n'));
    return s;
}

}  // namespace detail

// The title reads item->name() in the base initializer, which runs before `item` is moved into
// item_; after that only item_ may be used.
ZipDialog::ZipDialog(DialogHost& host, ItemPtr item)
    : Dialog(host.host_widget(), QStringLiteral("まとめて zip：") + item->name()), host_(host), item_(std::move(item)) {
    // Read once at opening: the summary, the choice and the size split box all work with this same
    // value for the dialog's whole life.
    limit_ = zip::zip_limit_bytes(host_.settings().zip_limit_mb);
    const Work& work = item_->work;
    const QDir base(deliver::default_out_dir(work));
    const QString sales_dir = QDir::toNativeSeparators(base.filePath(QStringLiteral("販売用")));
    const QString trial_dir = QDir::toNativeSeparators(base.filePath(QStringLiteral("体験版")));

    auto* grid = new QGridLayout(body());
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(0);
    QWidget* b = body();
    // Puts the button in column 1 of the given row. Callers add the entry at row r first and pass
    // r++ here, so both land on the same row.
    auto browse = [this, b](QLineEdit* entry, const QString& title, int row, QGridLayout* g) {
        auto* button = new QPushButton(QStringLiteral("参照…"), b);
        connect(button, &QPushButton::clicked, this, [this, entry, title] { browse_dir(this, entry, title); });
        g->addWidget(button, row, 1);
    };
    // Rows that sit 10 px (or 4 px) below the one before.
    auto gap_above = [grid](int row, int px) { grid->setRowMinimumHeight(row, px); };

    int r = 0;
    grid->addWidget(heading(QStringLiteral("製品版"), b), r++, 0, 1, 2);
    sales_ = path_entry(sales_dir, b);
    grid->addWidget(sales_, r, 0);
    browse(sales_, QStringLiteral("製品版のフォルダ"), r++, grid);
    split_ = new QCheckBox(SPLIT_LABEL + QStringLiteral("（容量の上限を超えるとき用）"), b);
    grid->addWidget(split_, r++, 0, 1, 2);
    split_size_ = new QCheckBox(SPLIT_SIZE_LABEL + QStringLiteral("（「{名前}_1.zip」「{名前}_2.zip」…）"), b);
    split_size_->setChecked(host_.settings().zip_split_size);
    // Without a limit there is nothing to stay under.
    split_size_->setEnabled(limit_ > 0);
    grid->addWidget(split_size_, r++, 0, 1, 2);
    gap_above(r++, 10);
    trial_on_ = new QCheckBox(QStringLiteral("体験版の zip も作る"), b);
    // The default follows whether the trial folder exists at opening; editing the path later does
    // not change the tick.
    trial_on_->setChecked(QFileInfo(trial_dir).isDir());
    grid->addWidget(trial_on_, r++, 0, 1, 2);
    trial_ = path_entry(trial_dir, b);
    grid->addWidget(trial_, r, 0);
    browse(trial_, QStringLiteral("体験版のフォルダ"), r++, grid);
    gap_above(r++, 10);
    grid->addWidget(heading(QStringLiteral("同梱物（作品フォルダから）"), b), r++, 0, 1, 2);

    // The one part of the dialog worth more height: it grows with it.
    auto [area, inner] = scroll_area(b, 150, AreaHeight::Grows);
    // Also fills link_extras_, which the loop below uses to skip links, so this call has to come
    // before it.
    extras_ = zip::work_extras(work, &link_extras_);
    if (extras_.empty()) {
        auto* list = new QVBoxLayout(inner);
        list->setContentsMargins(0, 0, 0, 0);
        auto* none = new QLabel(QStringLiteral("（画像・テキストなどはありません）"), inner);
        none->setStyleSheet(QStringLiteral("color: #777;"));
        list->addWidget(none);
    } else {
        auto* list = new QGridLayout(inner);
        list->setContentsMargins(0, 0, 0, 0);
        list->setHorizontalSpacing(12);
        list->setVerticalSpacing(0);
        list->addWidget(heading(QStringLiteral("販売用"), inner), 0, 1, Qt::AlignHCenter);
        list->addWidget(heading(QStringLiteral("体験版"), inner), 0, 2, Qt::AlignHCenter);
        // Gives one sales and one trial tick per entry of extras_, read below by the same index.
        const zip::ExtraTicks start = zip::remembered_ticks(host_.settings(), work, extras_);
        auto add_box = [&](int row, int column, bool on, const QString& name) {
            auto* box = new QCheckBox(inner);
            // Set before the signal is connected. Otherwise a ticked box would call update_sizes()
            // at once, while summary_ and links_note_ are still null.
            box->setChecked(on);
#if QT_CONFIG(accessibility)
            box->setAccessibleName(name);  // the box has no text of its own
#else
            box->setToolTip(name);
#endif
            connect(box, &QCheckBox::toggled, this, [this] { update_sizes(); });
            list->addWidget(box, row, column, Qt::AlignHCenter);
            return box;
        };
        // Row 0 holds the two column headings.
        int row = 1;
        // work_extras keeps the work's order, so the offered ones line up with it.
        for (const OtherFile* f : work.extras()) {
            if (link_extras_.contains(f->rel)) continue;
            // Counts the rows offered so far, so a skipped link uses up no index. For files A,
            // link B and C, A gets 0 and C gets 1, matching extras_ = {A, C}. It must be read
            // before the push_back below.
            const std::size_t i = extra_labels_.size();
            auto* label = new QLabel(f->rel + QStringLiteral("（") + zip::human(f->size) + QStringLiteral("）"), inner);
            label->setTextFormat(Qt::PlainText);
            list->addWidget(label, row, 0);
            extra_labels_.push_back(label);
            extra_boxes_.push_back(add_box(row, 1, start.sales[i], f->rel + QStringLiteral("（販売用）")));
            trial_extra_boxes_.push_back(add_box(row, 2, start.trial[i], f->rel + QStringLiteral("（体験版）")));
            ++row;
        }
        list->setColumnStretch(0, 1);
        // `row` is now one past the last file; the empty row takes the spare height and keeps the
        // files together at the top.
        list->setRowStretch(row, 1);
    }
    // Kept because r moves on, and the stretch that lets this area grow is set only after the last
    // row.
    const int extras_row = r;
    grid->addWidget(area, r++, 0, 1, 2);
    links_note_ = new QLabel(b);
    links_note_->setTextFormat(Qt::PlainText);
    links_note_->setStyleSheet(QStringLiteral("color: #777;"));
    grid->addWidget(links_note_, r++, 0, 1, 2);

    gap_above(r++, 10);
    grid->addWidget(heading(QStringLiteral("zip の保存先"), b), r++, 0, 1, 2);
    out_ = path_entry(QDir::toNativeSeparators(base.path()), b);
    grid->addWidget(out_, r, 0);
    browse(out_, QStringLiteral("zip の保存先"), r++, grid);

    gap_above(r++, 10);
    summary_ = new QLabel(b);
    summary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    summary_->setTextFormat(Qt::PlainText);
    grid->addWidget(summary_, r++, 0, 1, 2);
    gap_above(r++, 4);
    recompute_ = new QPushButton(QStringLiteral("容量を計算し直す"), b);
    grid->addWidget(recompute_, r++, 0, 1, 2, Qt::AlignLeft);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(extras_row, 1);

    // Connected only now that every control update_sizes() touches exists. The path fields have no
    // such connection: after typing a path, the summary stays as it was until a box is toggled or
    // the recompute button is pressed.
    connect(split_, &QCheckBox::toggled, this, [this] { update_sizes(); });
    connect(split_size_, &QCheckBox::toggled, this, [this] { update_sizes(); });
    // The trial column means nothing while no trial archive is made.
    auto trial_column = [this] {
        // Disabling leaves the ticks as they are, so they return when the trial is switched on
        // again, and ticks() still reads them for remembering.
        for (QCheckBox* box : trial_extra_boxes_) box->setEnabled(trial_on_->isChecked());
    };
    // Called once by hand, since toggled fires only on a change and the box may have started
    // unticked.
    trial_column();
    connect(trial_on_, &QCheckBox::toggled, this, [this, trial_column] {
        trial_column();
        update_sizes();
    });
    connect(recompute_, &QPushButton::clicked, this, [this] { update_sizes(); });
    buttons(QStringLiteral("zip を作る"), [this] { ok(); });
    update_sizes();
    modal();
}

// Both lists follow the order of extras_, because the boxes were added in that order;
// zip::ticked() and remember_ticks() are given them together with extras_.
zip::ExtraTicks ZipDialog::ticks() const {
    zip::ExtraTicks t;
    for (QCheckBox* box : extra_boxes_) t.sales.push_back(box->isChecked());
    for (QCheckBox* box : trial_extra_boxes_) t.trial.push_back(box->isChecked());
    return t;
}

// Snapshot of the controls for zip_plans() and prepare_zip(). The trial folder is set only while
// its box is ticked; the trial extras are filled in either way. Paths lose surrounding blanks.
zip::ZipChoice ZipDialog::choice() const {
    zip::ZipChoice c;
    const zip::ExtraTicks t = ticks();
    c.extras = zip::ticked(extras_, t.sales);
    c.trial_extras = zip::ticked(extras_, t.trial);
    c.sales = sales_->text().trimmed();
    c.split = split_->isChecked();
    c.limit = limit_;
    c.split_size = split_size_->isChecked();
    if (trial_on_->isChecked()) c.trial = trial_->text().trimmed();
    return c;
}

std::vector<zip::ArchivePlan> ZipDialog::plans() const { return plans(nullptr); }

std::vector<zip::ArchivePlan> ZipDialog::plans(QStringList* links) const {
    return zip::zip_plans(item_->work, choice(), links);
}

void ZipDialog::update_sizes() {
    // Starts from the work's own links and is then handed to the planning as its link list. A path
    // that ends up in it twice is shown once, after removeDuplicates().
    QStringList links = link_extras_;
    const detail::ZipSummary s = detail::zip_summary(plans(&links), limit_);
    over_ = s.over;
    summary_->setText(s.text);
    summary_->setStyleSheet(s.over ? QString(QStringLiteral("color: ") + display::css_color(display::ERROR_RGB) + QLatin1Char(';'))
                                  : QString());
    links.removeDuplicates();
    QStringList lines;
    for (const QString& link : links) lines << zip::link_left_out(QDir::toNativeSeparators(link));
    links_note_->setText(display::capped(lines).join(QLatin1Char('\n')));
    links_note_->setVisible(!lines.isEmpty());
}

// Refusals and questions come first: a refusal or a "no" returns with the dialog open, its entries
// intact and no setting changed. Only after the last question are the settings written and the
// task submitted.
void ZipDialog::ok() {
    zip::ZipPlan plan = zip::prepare_zip(item_->work, choice(), out_->text());
    if (plan.refusal) {
        error_box(this, plan.refusal->message);
        return;
    }
    // Only the archives are moved out; plan.over, plan.unfit and plan.replaceable are still read
    // below, so `plan` has to stay alive until the end.
    std::vector<zip::ArchivePlan> ps = std::move(plan.archives);
    const QString out_dir = plan.out_dir;
    const QStringList& over = plan.over;
    // An archive stays over the limit only while the size split is off, so
    // that box is the way out to name, the folder split on or not.
    if (!over.isEmpty() &&
        !ask_yes_no(this, zip::texts::over_limit_question(over, SPLIT_SIZE_LABEL)))
        return;
    // These files exceed the limit on their own, so splitting cannot help; the user decides
    // whether to go on without them.
    if (!plan.unfit.empty()) {
        QStringList lines;
        for (const zip::FailedZip& f : plan.unfit) lines << zip::failure_line(f);
        if (!ask_yes_no(this, zip::texts::unfit_question(display::capped(lines)))) return;
    }
    QStringList existing;
    // Archives that cannot be made are passed over before the lookup, so they never appear in the
    // overwrite question. The key, out_dir joined with the file name, must be formed as
    // prepare_zip() forms it.
    for (const auto& p : ps)
        if (p.unfit.isEmpty() && plan.replaceable.at(QDir(out_dir).filePath(p.file_name)) == files::Replace::Allowed)
            existing << p.file_name;
    if (!existing.isEmpty() &&
        !ask_yes_no(this, zip::texts::overwrite_question(existing)))
        return;
    // Written at once rather than when the program ends, which a crash
    // would skip; a failure to write is only a warning.
    bool changed = zip::remember_ticks(host_.settings(), item_->work, extras_, ticks());
    // The box means nothing without a limit, so it is remembered only with one.
    if (split_size_->isEnabled() && host_.settings().zip_split_size != split_size_->isChecked()) {
        host_.settings().zip_split_size = split_size_->isChecked();
        changed = true;
    }
    // One save covers both the ticks and the split setting, and is skipped when neither differs
    // from what was stored.
    if (changed) host_.save_settings();
    close();
    // host_ and item_ are members read after close(), so close() must not destroy the dialog
    // before this call returns.
    submit_zip(host_, item_, std::move(ps), out_dir, std::move(plan.replaceable));
}

}  // namespace sonaro::gui
