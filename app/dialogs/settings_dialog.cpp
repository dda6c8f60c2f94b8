/*
 * Builds the settings window from a private copy of the settings and hands the edited result to a
 * callback. The constructor makes the tabs and records the controls in per-row lists, which the
 * filling, lookup and saving steps walk later. Loading a preset or resetting changes the controls
 * alone, so nothing counts until save() has parsed the entries. A refused entry keeps the window
 * open with the copy unchanged; otherwise the copy is updated, the window closes and the callback
 * receives it.
 */
#include "dialogs/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <stdexcept>

#include "checks/findings.h"
#include "dialogs/messages.h"
#include "display/display.h"
#include "settings/limits.h"

namespace sonaro::gui {

namespace {

// Paired by position with SEVERITY_CODES: the combo index is the link between the two, so both
// lists must change together. Index 0 stands for "no override".
const QStringList SEVERITY_CHOICES = {QStringLiteral("既定"), QStringLiteral("エラー"), QStringLiteral("警告"),
                                      QStringLiteral("情報")};
// The empty first entry keeps the positions aligned and is not stored, since save() writes a code
// for indexes above 0 only.
const QStringList SEVERITY_CODES = {QString(), QStringLiteral("E"), QStringLiteral("W"), QStringLiteral("I")};

// The margin sits on the page itself, which is why the callers set their own layout's margins to
// 0; otherwise the two would add up. The page comes back without a layout, and the caller has to
// install one.
QWidget* padded_tab(QTabWidget* tabs, const QString& title) {
    auto* page = new QWidget(tabs);
    page->setContentsMargins(10, 10, 10, 10);
    tabs->addTab(page, title);
    return page;
}

}  // namespace

// Six significant digits without trailing zeros: 2.0 gives "2", 0.1234567 gives "0.123457". The
// text can therefore be less exact than the value, which save() allows for. A negative zero would
// print as "-0" and is turned into "0".
QString general_format(double value) {
    QString s = QString::number(value, 'g', 6);
    if (s == QStringLiteral("-0")) s = QStringLiteral("0");
    return s;
}

// The order here is the order of the rows, and save() finds the label for an error message by the
// same index. Each key has to match one the settings know, because values are read and written by
// it. The list is built on the first call and the returned reference stays valid afterwards.
const std::vector<ThresholdLabel>& threshold_labels() {
    static const std::vector<ThresholdLabel> labels = {
        {"short_sec", QStringLiteral("F2 これより短い音声"), QStringLiteral("秒")},
        {"path_len", QStringLiteral("F5 パスの長さの上限"), QStringLiteral("文字")},
        {"dur_diff_sec", QStringLiteral("F8 版違いの長さの差"), QStringLiteral("秒")},
        {"clip_run", QStringLiteral("A1 フルスケールの連続"), QStringLiteral("サンプル")},
        {"tp_max", QStringLiteral("A2 トゥルーピークの推奨上限（情報）"), QStringLiteral("dBTP")},
        {"tp_warn", QStringLiteral("A2 トゥルーピークの上限（警告）"), QStringLiteral("dBTP")},
        {"dev_warn", QStringLiteral("A3 中央値からの差（警告）"), QStringLiteral("LU")},
        {"dev_err", QStringLiteral("A3 中央値からの差（エラー）"), QStringLiteral("LU")},
        {"loud_max", QStringLiteral("A4 作品全体の上限"), QStringLiteral("LUFS")},
        {"loud_min", QStringLiteral("A4 作品全体の下限"), QStringLiteral("LUFS")},
        {"lr_diff", QStringLiteral("A5 左右の音量差"), QStringLiteral("dB")},
        {"corr_min", QStringLiteral("A6 左右の相関の下限（低域で判断できないとき）"), QString()},
        {"fold_db", QStringLiteral("A6 モノラルで失われる低域"), QStringLiteral("dB")},
        {"silence_db", QStringLiteral("A7・A8 無音とみなす音量"), QStringLiteral("dBFS")},
        {"edge_silence", QStringLiteral("A7 先頭・末尾の無音"), QStringLiteral("秒")},
        {"mid_silence", QStringLiteral("A8 途中の無音"), QStringLiteral("秒")},
        {"click_db", QStringLiteral("A9 先頭・末尾の段差"), QStringLiteral("dBFS")},
        {"dc_pct", QStringLiteral("A10 DC オフセット"), QStringLiteral("%")},
        {"noise_db", QStringLiteral("A11 ノイズフロア"), QStringLiteral("dBFS")},
        {"flat_count", QStringLiteral("A13 平らな頭の数"), QStringLiteral("か所")},
        {"hum_db", QStringLiteral("A14 ハムの強さ"), QStringLiteral("dB")},
        {"sync_ms", QStringLiteral("A15 版違いのずれ"), QStringLiteral("ms")},
        {"seam_db", QStringLiteral("A16 途中の段差"), QStringLiteral("dBFS")},
    };
    return labels;
}

SettingsDialog::SettingsDialog(QWidget* parent, const Settings& current, Result on_saved)
    : Dialog(parent, QStringLiteral("設定")), copy_(current), on_saved_(std::move(on_saved)) {
    auto* body_layout = new QVBoxLayout(body());
    body_layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(body());
    body_layout->addWidget(tabs_);

    // ---- 閾値
    QWidget* page = padded_tab(tabs_, QStringLiteral("閾値"));
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    auto* preset_row = new QHBoxLayout;
    preset_row->setContentsMargins(0, 0, 0, 8);
    preset_row->addWidget(new QLabel(QStringLiteral("プリセット"), page));
    preset_ = new QComboBox(page);
    // The names have to be in the list before the current one is selected: a combo box that is not
    // editable ignores a text it does not contain and stays on its first item.
    for (const auto& p : settings::PRESETS) preset_->addItem(p.name);
    preset_->setMinimumContentsLength(14);
    preset_->setCurrentText(copy_.preset);
    preset_row->addSpacing(4);
    preset_row->addWidget(preset_);
    preset_row->addSpacing(4);
    auto* fill = new QPushButton(QStringLiteral("プリセットの値を入れる"), page);
    connect(fill, &QPushButton::clicked, this, [this] { load_preset(); });
    preset_row->addWidget(fill);
    preset_row->addStretch(1);
    grid->addLayout(preset_row, 0, 0, 1, 3);
    // Row 0 holds the preset line, so the entries start at 1. After the loop row is the first free
    // one: with 23 thresholds the note lands on row 24 and the stretch on row 25.
    int row = 1;
    for (const auto& t : threshold_labels()) {
        ThresholdRow r;
        r.key = QString::fromLatin1(t.key);
        // Whether a field takes whole numbers comes from the settings' own table, so the label
        // list need not repeat it. save() picks the parser and the error text by this flag.
        for (const auto& def : settings::THRESHOLDS)
            if (r.key == QLatin1String(def.key)) r.integer = def.integer;
        grid->addWidget(new QLabel(t.label, page), row, 0, Qt::AlignLeft);
        r.entry = fixed_entry(page, 10, true);
        grid->addWidget(r.entry, row, 1);
        grid->addWidget(new QLabel(t.unit, page), row, 2, Qt::AlignLeft);
        thresholds_.push_back(r);
        ++row;
    }
    // Needs the finished row list, as the filling walks thresholds_.
    fill_thresholds(copy_.thresholds);
    for (auto& r : thresholds_) {
        // Remembers the text as the entry really holds it, next to the exact value behind it.
        // save() compares against this pair to recognise an untouched entry; later fills leave the
        // pair alone, so a preset that changes the text counts as an edit.
        r.shown = r.entry->text();
        r.original = settings::threshold(copy_.thresholds, r.key).value_or(0.0);
    }
    auto* note = grey_note(QStringLiteral("※ 既定値は、販売されている作品で誤った指摘が出にくいよう調整した目安です。作品に合わせて変えてください。"),
                           page);
    note->setWordWrap(true);
    grid->addWidget(note, row, 0, 1, 3);
    grid->setRowMinimumHeight(row, note->sizeHint().height() + 8);
    // The empty column 3 and the row below the note take up the spare space, which keeps the
    // entries packed at the top left.
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(row + 1, 1);

    // ---- 検査項目
    page = padded_tab(tabs_, QStringLiteral("検査項目"));
    auto* rgrid = new QGridLayout(page);
    rgrid->setContentsMargins(0, 0, 0, 0);
    rgrid->setVerticalSpacing(2);
    rgrid->setHorizontalSpacing(4);
    rgrid->setColumnMinimumWidth(2, 18);
    // Twelve rules go into each block of three grid columns: box, severity, gap. Rule 13 (counting
    // from 0) gets column 3, row 1. The note on row 12 and the stretch in column 5 fit two blocks,
    // so more than 24 codes would need a different arrangement.
    for (int i = 0; i < settings::RULE_CODES.size(); ++i) {
        RuleRow r;
        r.code = settings::RULE_CODES.at(i);
        // May be null for a code without a rule entry; the box then shows the code without a name.
        const Rule* rule = checks::rule(r.code);
        // Check box and severity in grid columns of their own, so the
        // severity boxes of a column line up under each other.
        const int col = (i / 12) * 3;
        r.on = new QCheckBox(r.code + QLatin1Char(' ') + (rule ? rule->name : QString()), page);
        r.on->setMinimumWidth(char_width(r.on, 34));
        // The settings list the rules that are switched off, so the tick is the inverse.
        r.on->setChecked(!copy_.rules_off.contains(r.code));
        r.sev = new QComboBox(page);
        r.sev->addItems(SEVERITY_CHOICES);
        r.sev->setMinimumContentsLength(6);
        const QString* sev = copy_.severity.find(r.code);
        // "W" gives index 2. A missing override gives 0 and an unknown code gives -1; both end up
        // on the default choice below.
        const qsizetype idx = sev ? SEVERITY_CODES.indexOf(*sev) : 0;
        r.sev->setCurrentIndex(idx > 0 ? static_cast<int>(idx) : 0);
        rgrid->addWidget(r.on, i % 12, col, Qt::AlignLeft);
        rgrid->addWidget(r.sev, i % 12, col + 1, Qt::AlignLeft);
        rules_.push_back(r);
    }
    auto* rnote = grey_note(QStringLiteral("右の欄で重大度を変えられます（「既定」は項目ごとの標準）。"), page);
    rnote->setWordWrap(true);
    rgrid->addWidget(rnote, 12, 0, 1, 5);
    rgrid->setRowMinimumHeight(12, rnote->sizeHint().height() + 8);
    rgrid->setRowStretch(13, 1);
    rgrid->setColumnStretch(5, 1);

    // ---- zip
    page = padded_tab(tabs_, QStringLiteral("zip"));
    auto* zrow = new QHBoxLayout;
    zrow->setContentsMargins(0, 0, 0, 0);
    zrow->addWidget(new QLabel(QStringLiteral("zip 1 ファイルの容量の上限"), page));
    zip_ = fixed_entry(page, 8, true);
    zip_->setText(QString::number(copy_.zip_limit_mb));
    zrow->addSpacing(6);
    zrow->addWidget(zip_);
    zrow->addSpacing(6);
    zrow->addWidget(new QLabel(QStringLiteral("MB（0 で確認しない。既定は BOOTH の 1 ファイル上限 1.2GB）"), page));
    zrow->addStretch(1);
    auto* zcol = new QVBoxLayout(page);
    zcol->setContentsMargins(0, 0, 0, 0);
    zcol->addLayout(zrow);
    zcol->addStretch(1);

    // ---- the bar: reset and about on the left, save and cancel on the right
    auto* bar = new QWidget(this);
    auto* b = new QHBoxLayout(bar);
    b->setContentsMargins(12, 0, 12, 12);
    b->setSpacing(6);
    auto* reset_button = new QPushButton(QStringLiteral("すべて既定に戻す"), bar);
    auto* about_button = new QPushButton(QStringLiteral("ソナロについて"), bar);
    auto* save_button = new QPushButton(QStringLiteral("保存"), bar);
    auto* cancel_button = new QPushButton(QStringLiteral("キャンセル"), bar);
    b->addWidget(reset_button);
    b->addWidget(about_button);
    b->addStretch(1);
    b->addWidget(save_button);
    b->addWidget(cancel_button);
    // Makes Enter save the dialog.
    save_button->setDefault(true);
    connect(reset_button, &QPushButton::clicked, this, [this] { reset(); });
    connect(about_button, &QPushButton::clicked, this,
            [this] { QMessageBox::about(this, QStringLiteral("ソナロについて"), display::about_text()); });
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    // Cancelling skips save(), so neither the copy nor the callback is touched.
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    outer_layout()->addWidget(bar);
    modal();
}

// Gives null for a key without a row, as the two lookups below do for an unknown code.
QLineEdit* SettingsDialog::threshold_entry(const QString& key) const {
    for (const auto& r : thresholds_)
        if (r.key == key) return r.entry;
    return nullptr;
}

QCheckBox* SettingsDialog::rule_box(const QString& code) const {
    for (const auto& r : rules_)
        if (r.code == code) return r.on;
    return nullptr;
}

QComboBox* SettingsDialog::severity_box(const QString& code) const {
    for (const auto& r : rules_)
        if (r.code == code) return r.sev;
    return nullptr;
}

// Changes the entry texts and nothing else; a key the settings cannot find is shown as 0.
void SettingsDialog::fill_thresholds(const Thresholds& t) {
    for (auto& r : thresholds_) r.entry->setText(general_format(settings::threshold(t, r.key).value_or(0.0)));
}

// Applies the chosen preset to a scratch object that starts from default thresholds with no rule
// off, so values from the user's current settings cannot mix in. The result goes into the
// threshold entries and rule ticks; severities and the zip limit stay as they are.
void SettingsDialog::load_preset() {
    Settings scratch;
    scratch.thresholds = Thresholds{};
    scratch.rules_off.clear();
    try {
        settings::apply_preset(scratch, preset_->currentText());
    } catch (const std::invalid_argument&) {
        return;  // only a hand-edited file can name an unknown preset
    }
    fill_thresholds(scratch.thresholds);
    for (auto& r : rules_) r.on->setChecked(!scratch.rules_off.contains(r.code));
}

// The preset has to be selected first, because load_preset() reads its name from the combo box.
// Severities and the zip limit are set separately, as presets do not fill them here. The defaults
// still have to be saved to take effect.
void SettingsDialog::reset() {
    preset_->setCurrentText(settings::DEFAULTS.preset);
    load_preset();
    for (auto& r : rules_) r.sev->setCurrentIndex(0);
    zip_->setText(QString::number(settings::DEFAULTS.zip_limit_mb));
}

void SettingsDialog::refuse(QLineEdit* entry, const QString& message) {
    // The entry may sit on a tab the user is not looking at.
    for (int i = 0; i < tabs_->count(); ++i)
        if (tabs_->widget(i)->isAncestorOf(entry)) tabs_->setCurrentIndex(i);
    // Follows the tab switch, so the entry is visible when it gets the focus. With its text
    // selected before the message appears, the user can type the replacement right after closing
    // it.
    entry->setFocus();
    entry->selectAll();
    error_box(this, message);
}

// All or nothing: thresholds are collected in a local object and copy_ is first written after the
// last check. Each refusal returns at once, so the user sees one error at a time.
void SettingsDialog::save() {
    const auto& labels = threshold_labels();
    Thresholds parsed;
    for (std::size_t i = 0; i < thresholds_.size(); ++i) {
        const ThresholdRow& r = thresholds_[i];
        // An entry left as it was shown keeps its exact value: the six
        // digits of the entry must not round a value nobody edited.
        std::optional<double> v = r.entry->text() == r.shown
                                      ? std::optional<double>(r.original)
                                      : num(r.entry->text(), r.integer ? NumKind::Integer : NumKind::Real);
        if (!v || !settings::set_threshold(parsed, r.key, *v)) {
            // "180.0" is a number, only not the whole one the field takes.
            const bool a_number = r.integer && num(r.entry->text(), NumKind::Real);
            // For a whole-number field "12.5" gets the message asking for an integer, while "abc"
            // is reported as not being a number.
            refuse(r.entry, a_number ? QStringLiteral("「%1」は整数で入れてください。").arg(labels[i].label)
                                     : QStringLiteral("「%1」の値が数字ではありません。").arg(labels[i].label));
            return;
        }
    }
    const std::optional<double> zip = num(zip_->text(), NumKind::Integer);
    // Zero passes, since it means that the size is not checked. The empty case must be tested
    // before the value is read, here and for the limit check below.
    if (!zip || *zip < 0) {
        refuse(zip_, QStringLiteral("zip の上限は 0 以上の整数で入れてください。"));
        return;
    }
    // An empty text means the value is accepted; otherwise the text is the message to show.
    if (const QString refused = settings::ZIP_LIMIT_MB.refusal(*zip); !refused.isEmpty()) {
        refuse(zip_, refused);
        return;
    }
    copy_.preset = preset_->currentText();
    copy_.thresholds = parsed;
    copy_.zip_limit_mb = static_cast<std::int64_t>(*zip);
    // Both are rebuilt from the rows instead of being edited, so a rule switched on again or put
    // back to the default leaves no old entry behind.
    copy_.rules_off.clear();
    copy_.severity = {};
    for (const auto& r : rules_) {
        if (!r.on->isChecked()) copy_.rules_off << r.code;
        const int idx = r.sev->currentIndex();
        if (idx > 0) copy_.severity.set(r.code, SEVERITY_CODES.at(idx));
    }
    // The result and the callback are copied to locals before closing, and no member is used after
    // close(), so the last step does not depend on the dialog still existing.
    const Settings result = copy_;
    const Result done = on_saved_;
    close();
    if (done) done(result);
}

}  // namespace sonaro::gui
