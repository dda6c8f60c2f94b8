#pragma once
// "書き出し": the sales files of one checked work. The user picks version
// folders, formats and their settings, the folder layout, loudness
// alignment, tags, the cover and the output folder; "書き出す" checks them,
// saves them into the settings, plans the export, asks before overwriting
// and runs it as a task. The task's completion reports what was written and
// puts the output folder on the work list to be checked.

#include <QString>
#include <utility>
#include <vector>

#include "dialogs/dialog.h"
#include "dialogs/dialog_host.h"
#include "sales.h"
#include "sales_summary.h"
#include "files/output_file.h"
#include "panes/work_list.h"

class QButtonGroup;
class QPlainTextEdit;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace sonaro::gui {


class ExportDialog : public Dialog {
public:
    // Opens at once (modal) and returns; the dialog then runs on its own.
    ExportDialog(DialogHost& host, ItemPtr item);

    void pick_cover();
    void ok();

    // The controls, for the tests.
    const std::vector<std::pair<QString, QCheckBox*>>& source_boxes() const { return sources_; }
    QCheckBox* source_box(const QString& rel) const;
    // The grey note under a folder left unticked as a lossy copy; null for
    // any other folder.
    QLabel* source_note(const QString& rel) const;
    QCheckBox* format_box(const QString& id) const;
    QComboBox* wav_bits() const { return wav_bits_; }
    QComboBox* wav_rate() const { return wav_rate_; }
    QComboBox* flac_bits() const { return flac_bits_; }
    QComboBox* flac_rate() const { return flac_rate_; }
    QRadioButton* mp3_radio(const QString& mode) const;
    QRadioButton* layout_radio(const QString& layout) const;
    QCheckBox* normalize_box() const { return normalize_; }
    QComboBox* loudness_box() const { return loudness_; }
    // The tracks' expected loudness, as the plan stands.
    QPlainTextEdit* expected_view() const { return expected_; }
    QLineEdit* target_entry() const { return target_; }
    QLineEdit* album_entry() const { return album_; }
    QLineEdit* artist_entry() const { return artist_; }
    QCheckBox* cover_box() const { return cover_; }
    QLineEdit* cover_entry() const { return cover_path_; }
    QCheckBox* keep_number_box() const { return keep_number_; }
    QLineEdit* out_entry() const { return out_; }
    // "書き出し時に直す": the four fixes, the grey count of tracks each would
    // change in the chosen sources, and the seconds of silence kept.
    QCheckBox* fix_edges_box() const { return fix_edges_; }
    QCheckBox* fix_dc_box() const { return fix_dc_; }
    QCheckBox* fix_hum_box() const { return fix_hum_; }
    QCheckBox* trim_box() const { return trim_; }
    QLabel* fix_count(QCheckBox* box) const;
    QLineEdit* keep_entry() const { return keep_; }

private:
    QWidget* build_formats(const ExportSettings& cfg);
    QWidget* build_loudness_and_tags(const ExportSettings& cfg);
    QWidget* build_fixes(const ExportSettings& cfg);
    void update_fix_counts();
    void update_expected();
    QStringList chosen_sources() const;

    DialogHost& host_;
    ItemPtr item_;
    Work work_;
    std::vector<std::pair<QString, QCheckBox*>> sources_;  // in the order of the work's folders
    std::vector<std::pair<QString, QLabel*>> copy_notes_;
    std::vector<std::pair<QString, QCheckBox*>> formats_;  // in the order of FORMAT_LABELS
    QComboBox* wav_bits_ = nullptr;
    QComboBox* wav_rate_ = nullptr;
    QComboBox* flac_bits_ = nullptr;
    QComboBox* flac_rate_ = nullptr;
    QButtonGroup* mp3_mode_ = nullptr;
    QButtonGroup* layout_ = nullptr;
    QCheckBox* normalize_ = nullptr;
    QLineEdit* target_ = nullptr;
    QComboBox* loudness_ = nullptr;
    QPlainTextEdit* expected_ = nullptr;
    QLineEdit* album_ = nullptr;
    QLineEdit* artist_ = nullptr;
    QCheckBox* cover_ = nullptr;
    QLineEdit* cover_path_ = nullptr;
    QCheckBox* keep_number_ = nullptr;
    QLineEdit* out_ = nullptr;
    QCheckBox* fix_edges_ = nullptr;
    QCheckBox* fix_dc_ = nullptr;
    QCheckBox* fix_hum_ = nullptr;
    QCheckBox* trim_ = nullptr;
    QLabel* edges_count_ = nullptr;
    QLabel* dc_count_ = nullptr;
    QLabel* hum_count_ = nullptr;
    QLabel* trim_count_ = nullptr;
    QLineEdit* keep_ = nullptr;
};

namespace detail {
// The message shown when an export ends without an error: files written,
// tracks the peak ceiling kept below the target, outputs lowered for their
// encoder's overshoot (each list at most 10, then "…"), how many tracks each
// fix changed, failures (at most 10), the source problems the export did
// not mend (at most 10 tracks a rule), the loudness the written tracks
// reached (at most 10); then the question whether to open the output
// folder.
QString export_done_text(const std::vector<sales::Job>& jobs, const std::vector<sales::Failure>& failures,
                         const QString& out_dir, const files::WriteTally& tally = {},
                         const std::vector<sales::Lowered>& lowered = {},
                         const std::vector<sales::Unmended>& unmended = {},
                         const std::vector<sales::Reached>& reached = {});
}  // namespace detail

}  // namespace sonaro::gui
