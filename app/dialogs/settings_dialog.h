#pragma once
// "設定": thresholds, rule switches and severities, and the zip size limit,
// edited on a private copy of the settings that reaches the window only on
// "保存".

#include <QString>
#include <functional>
#include <vector>

#include "dialogs/dialog.h"
#include "settings/settings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabWidget;

namespace sonaro::gui {

struct ThresholdLabel {
    const char* key;
    QString label;
    QString unit;
};
// The threshold rows in the order of the settings file.
const std::vector<ThresholdLabel>& threshold_labels();

class SettingsDialog : public Dialog {
public:
    using Result = std::function<void(const Settings&)>;
    // Opens at once and returns; `on_saved` gets the edited copy only when
    // "保存" succeeds.
    SettingsDialog(QWidget* parent, const Settings& current, Result on_saved);

    void load_preset();
    void reset();
    void save();

    // The controls, for the tests.
    QTabWidget* tabs() const { return tabs_; }
    QComboBox* preset_box() const { return preset_; }
    QLineEdit* threshold_entry(const QString& key) const;
    QCheckBox* rule_box(const QString& code) const;
    QComboBox* severity_box(const QString& code) const;
    QLineEdit* zip_entry() const { return zip_; }

private:
    struct ThresholdRow {
        QString key;
        bool integer = false;
        QLineEdit* entry = nullptr;
        QString shown;    // the text the entry started with
        double original;  // the value behind that text
    };
    struct RuleRow {
        QString code;
        QCheckBox* on = nullptr;
        QComboBox* sev = nullptr;
    };

    void fill_thresholds(const Thresholds& t);
    // Shows the entry's tab, puts the cursor in it and says what is wrong.
    void refuse(QLineEdit* entry, const QString& message);

    Settings copy_;
    Result on_saved_;
    QTabWidget* tabs_ = nullptr;
    QComboBox* preset_ = nullptr;
    std::vector<ThresholdRow> thresholds_;
    std::vector<RuleRow> rules_;
    QLineEdit* zip_ = nullptr;
};

// A number as an entry shows it: up to 6 significant digits, no trailing
// zeros, a hyphen-minus for negatives (1, 180, -0.5, -14).
QString general_format(double value);

}  // namespace sonaro::gui
