#pragma once
// "まとめて zip": packs the sales folder, optionally the trial folder, and
// the extras of a checked work ticked for each into archives for upload,
// with their estimated sizes held against the limit of the settings, and
// cut into parts within it when the user wants. The ticks are remembered
// per work, the size split for all.

#include <QString>
#include <vector>

#include "dialogs/dialog.h"
#include "dialogs/dialog_host.h"
#include "zip.h"
#include "panes/work_list.h"
#include "zip_set.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace sonaro::gui {


class ZipDialog : public Dialog {
public:
    // Opens at once and returns; `item` must hold a checked work.
    ZipDialog(DialogHost& host, ItemPtr item);

    // The archives the current controls would make.
    std::vector<zip::ArchivePlan> plans() const;
    // Recomputes the size summary from the current controls.
    void update_sizes();
    // "zip を作る": checks, questions, then the task.
    void ok();

    // The controls, for the tests.
    QLineEdit* sales_entry() const { return sales_; }
    QCheckBox* split_box() const { return split_; }
    QCheckBox* split_size_box() const { return split_size_; }
    QCheckBox* trial_box() const { return trial_on_; }
    QLineEdit* trial_entry() const { return trial_; }
    // One row per extra: its label, its box for the sales archives and its
    // box for the trial archive.
    const std::vector<QLabel*>& extra_labels() const { return extra_labels_; }
    const std::vector<QCheckBox*>& extra_boxes() const { return extra_boxes_; }
    const std::vector<QCheckBox*>& trial_extra_boxes() const { return trial_extra_boxes_; }
    QLineEdit* out_entry() const { return out_; }
    QLabel* summary() const { return summary_; }
    QPushButton* recompute_button() const { return recompute_; }
    // The grey note naming the links left out; hidden when there are none.
    QLabel* links_note() const { return links_note_; }
    // Whether the summary shows an archive over the limit.
    bool over_limit() const { return over_; }

private:
    zip::ExtraTicks ticks() const;
    zip::ZipChoice choice() const;
    std::vector<zip::ArchivePlan> plans(QStringList* links) const;

    DialogHost& host_;
    ItemPtr item_;
    qint64 limit_ = 0;
    std::vector<zip::Extra> extras_;
    QStringList link_extras_;  // rel paths of the work's links, never offered

    QLineEdit* sales_ = nullptr;
    QCheckBox* split_ = nullptr;
    QCheckBox* split_size_ = nullptr;
    QCheckBox* trial_on_ = nullptr;
    QLineEdit* trial_ = nullptr;
    std::vector<QLabel*> extra_labels_;
    std::vector<QCheckBox*> extra_boxes_;
    std::vector<QCheckBox*> trial_extra_boxes_;
    QLineEdit* out_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* recompute_ = nullptr;
    QLabel* links_note_ = nullptr;
    bool over_ = false;
};

namespace detail {
// The summary's lines for these plans and limit (0: none), and whether any
// archive is over the limit or cannot be made.
struct ZipSummary {
    QString text;
    bool over = false;
};
ZipSummary zip_summary(const std::vector<zip::ArchivePlan>& plans, qint64 limit);

// The completion message of a zip task: the failures (at most 10) and the
// archives made; an error, with no offer to open the folder, when none was.
struct ZipDone {
    QString text;
    bool error = false;
};
ZipDone zip_done(const zip::ZipResult& result);
}  // namespace detail

}  // namespace sonaro::gui
