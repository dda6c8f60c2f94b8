#pragma once
// "体験版を作る": the measured tracks of one checked work with an excerpt
// range each, the fade, watermark, digest, loudness, silence, tag and
// bit-rate options and the output folder. "作る" checks the entries, saves
// them into the settings, asks before overwriting and hands the trial
// version to the task runner.

#include <QString>
#include <QStringList>
#include <vector>

#include "dialogs/dialog.h"
#include "dialogs/dialog_host.h"
#include "trial.h"
#include "panes/work_list.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace sonaro::gui {


class TrialDialog : public Dialog {
public:
    // One track of the table. The excerpt range and the use flag live only
    // in the dialog.
    struct Row {
        AudioFile file;  // a copy: the task must not read the window's record
        bool use = false;
        double start = 0.0;
        double end = 0.0;
        QTreeWidgetItem* iid = nullptr;
    };

    // Opens at once and returns; the dialog deletes itself when it closes.
    TrialDialog(DialogHost& host, ItemPtr item);

    void set_head();
    void set_whole();
    // The silence box: rows that start where the other state would start
    // them move, keeping their length; rows edited by hand stay.
    void set_skip(bool skip);
    void pick_wm();
    void ok();

    // A click in the "使う" column toggles the row; a double click on a start
    // or end cell opens the editor over it. Both take the row and column.
    void on_click(QTreeWidgetItem* row, int column);
    void on_double(QTreeWidgetItem* row, int column);

    // The controls, for the tests.
    QTreeWidget* table() const { return table_; }
    const std::vector<Row>& rows() const { return rows_; }
    QLineEdit* editor() const { return editor_; }
    QLineEdit* head_entry() const { return head_; }
    QLineEdit* fade_in_entry() const { return fade_in_; }
    QLineEdit* fade_out_entry() const { return fade_out_; }
    QRadioButton* watermark_button(const QString& value) const;
    QLineEdit* watermark_file_entry() const { return wm_file_; }
    QLineEdit* every_entry() const { return every_; }
    QLineEdit* db_entry() const { return db_; }
    QCheckBox* digest_box() const { return digest_; }
    QLineEdit* digest_part_entry() const { return digest_part_; }
    QCheckBox* align_box() const { return align_; }
    QLineEdit* target_entry() const { return target_; }
    QComboBox* loudness_box() const { return loudness_; }
    QCheckBox* skip_box() const { return skip_; }
    QCheckBox* tags_box() const { return tags_box_; }
    QComboBox* kbps_box() const { return kbps_; }
    QLineEdit* out_entry() const { return out_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    Row* row_of(const QTreeWidgetItem* iid);
    void redraw(const Row& r);
    QString watermark_value() const;
    // Ends the open cell editor, taking its text when `commit` is set.
    void close_editor(bool commit);

    DialogHost& host_;
    ItemPtr item_;
    Work work_;  // the checked work as it was when the dialog opened
    Thresholds thresholds_;  // the silence the rules report, as when it opened
    trial::Tags tags_;       // the export's album, artist and cover
    QString original_watermark_;
    std::vector<Row> rows_;
    QTreeWidget* table_ = nullptr;
    QLineEdit* editor_ = nullptr;
    QTreeWidgetItem* edit_row_ = nullptr;
    int edit_column_ = -1;

    QLineEdit* head_ = nullptr;
    QLineEdit* fade_in_ = nullptr;
    QLineEdit* fade_out_ = nullptr;
    QButtonGroup* wm_group_ = nullptr;
    QLineEdit* wm_file_ = nullptr;
    QLineEdit* every_ = nullptr;
    QLineEdit* db_ = nullptr;
    QCheckBox* digest_ = nullptr;
    QLineEdit* digest_part_ = nullptr;
    QCheckBox* align_ = nullptr;
    QLineEdit* target_ = nullptr;
    QComboBox* loudness_ = nullptr;
    QCheckBox* skip_ = nullptr;
    QCheckBox* tags_box_ = nullptr;
    QComboBox* kbps_ = nullptr;
    QLineEdit* out_ = nullptr;
};

namespace detail {

// An edited start or end: clamped to the track and rounded to hundredths.
double clamp_cell(double value, double duration);

// The question at the end of a trial run: what was made, what failed (at
// most ten), and whether to open the folder.
QString trial_done_text(const trial::Result& result, const QString& out_dir);

}  // namespace detail

}  // namespace sonaro::gui
