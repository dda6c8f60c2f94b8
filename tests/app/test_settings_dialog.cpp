/*
 * Drives the settings dialog through its own widgets and compares what its save callback delivers
 * with what was entered. Most cases go through one helper that opens the dialog, applies an edit,
 * saves, and returns the settings or nullopt when the save was refused. Refusals are read from the
 * message log, or from a message handler where the visible tab matters. The cancel case builds its
 * dialog directly, because it must leave without saving.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <gtest/gtest.h>

#include "app_test_util.h"
#include "dialogs/settings_dialog.h"

using namespace sonaro;
using namespace sonaro::gui;

namespace {

// Opens the dialog on `start`, lets `edit` change it, presses "保存" and
// gives what reached the window (nullopt when nothing did).
std::optional<Settings> edit_and_save(const Settings& start, const std::function<void(SettingsDialog&)>& edit,
                                      test::MessageLog* log = nullptr) {
    // The callback fills `got` during `save()`, so an empty value afterwards means the save was
    // refused. The QPointer turns null once the dialog is deleted, which is how closing is
    // detected.
    std::optional<Settings> got;
    QPointer<SettingsDialog> d = new SettingsDialog(nullptr, start, [&](const Settings& s) { got = s; });
    edit(*d);
    d->save();
    if (got) {
        EXPECT_TRUE(test::wait_until([&] { return d.isNull(); }, 5000)) << "a saved dialog closes";
    }
    // A refused dialog is still open, so it is closed here and does not stay up for the next case.
    // The log is checked only when the caller passed one.
    if (!got && !d.isNull()) {
        EXPECT_TRUE(d->isVisible()) << "a refused save keeps the dialog open";
        if (log) {
            EXPECT_FALSE(log->entries.empty());
        }
        d->close();
    }
    return got;
}

}  // namespace

TEST(SettingsDialog, SavingWithoutEditsKeepsEveryValueExactly) {
    Settings s;
    // The entry shows six significant digits, "-0.123457", yet the full value must come back. An
    // untouched entry therefore has to keep the stored number instead of parsing its own text
    // again.
    s.thresholds.corr_min = -0.123456789;  // more digits than the entry shows
    s.thresholds.loud_max = -14.0;
    s.thresholds.path_len = 200;
    s.rules_off = {QStringLiteral("A8")};
    s.severity.set(QStringLiteral("A12"), QStringLiteral("E"));
    // Zero is the lowest limit the dialog accepts, so it must survive as a real value and not turn
    // into the default.
    s.zip_limit_mb = 0;
    s.export_.tag_album = QStringLiteral("アルバム");
    const auto got = edit_and_save(s, [](SettingsDialog& d) {
        EXPECT_EQ(d.threshold_entry(QStringLiteral("corr_min"))->text(), QStringLiteral("-0.123457"));
        EXPECT_EQ(d.threshold_entry(QStringLiteral("loud_max"))->text(), QStringLiteral("-14"));
        EXPECT_EQ(d.threshold_entry(QStringLiteral("path_len"))->text(), QStringLiteral("200"));
        EXPECT_FALSE(d.rule_box(QStringLiteral("A8"))->isChecked());
        EXPECT_EQ(d.severity_box(QStringLiteral("A12"))->currentText(), QStringLiteral("エラー"));
        EXPECT_EQ(d.rule_box(QStringLiteral("F1"))->text(), QStringLiteral("F1 読み込めない・壊れている"));
    });
    ASSERT_TRUE(got);
    // Comparing the whole struct also covers fields the edit step never looks at, such as
    // `tag_album`.
    EXPECT_EQ(*got, s);
}

TEST(SettingsDialog, RefusesEntriesInOrderWithTheirMessages) {
    // Full-width digits and the U+2212 minus sign count as numbers, while "180.0" is refused for a
    // whole-number threshold. The zip rows test both ends: 0 and a full-width 100000 pass, 100001
    // gets the range message, and negative, fractional and empty text share another.
    const struct {
        const char* key;  // threshold key, or "zip"
        QString text;
        QString message;  // empty: accepted
    } cases[] = {
        {"path_len", QStringLiteral("180.0"), QStringLiteral("「F5 パスの長さの上限」は整数で入れてください。")},
        {"clip_run", QStringLiteral("abc"), QStringLiteral("「A1 フルスケールの連続」の値が数字ではありません。")},
        {"loud_max", QStringLiteral("abc"), QStringLiteral("「A4 作品全体の上限」の値が数字ではありません。")},
        {"loud_max", QStringLiteral("−14"), QString()},
        {"clip_run", QStringLiteral("５"), QString()},
        {"zip", QStringLiteral("-1"), QStringLiteral("zip の上限は 0 以上の整数で入れてください。")},
        {"zip", QStringLiteral("1.5"), QStringLiteral("zip の上限は 0 以上の整数で入れてください。")},
        {"zip", QString(), QStringLiteral("zip の上限は 0 以上の整数で入れてください。")},
        {"zip", QStringLiteral("0"), QString()},
        {"zip", QStringLiteral("１０００００"), QString()},
        {"zip", QStringLiteral("100001"), QStringLiteral("zip の上限は 0 から 100000 までの整数で入れてください。")},
    };
    for (const auto& c : cases) {
        // A fresh log for each case lets the checks below expect exactly one message.
        test::MessageLog log;
        const auto got = edit_and_save(
            Settings{},
            [&](SettingsDialog& d) {
                QLineEdit* e = QLatin1String(c.key) == QLatin1String("zip") ? d.zip_entry()
                                                                            : d.threshold_entry(QString::fromLatin1(c.key));
                e->setText(c.text);
            },
            &log);
        // Accepted means the callback ran and nothing was shown. Refused means no settings came
        // out and one error was shown.
        if (c.message.isEmpty()) {
            EXPECT_TRUE(got) << c.key;
            EXPECT_TRUE(log.entries.empty());
        } else {
            EXPECT_FALSE(got) << c.key;
            ASSERT_EQ(log.entries.size(), 1u);
            EXPECT_EQ(log.entries[0].kind, MessageKind::Error);
            EXPECT_EQ(log.entries[0].text, c.message);
        }
    }
    // The first bad entry in row order is the one named.
    test::MessageLog log;
    edit_and_save(
        Settings{},
        [](SettingsDialog& d) {
            // `noise_db` is spoiled first, yet the message names the F2 row, so the order of
            // editing plays no part.
            d.threshold_entry(QStringLiteral("noise_db"))->setText(QStringLiteral("x"));
            d.threshold_entry(QStringLiteral("short_sec"))->setText(QStringLiteral("y"));
        },
        &log);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].text, QStringLiteral("「F2 これより短い音声」の値が数字ではありません。"));
}

TEST(SettingsDialog, ARefusedEntryIsShownOnItsTab) {
    // Each case starts on a tab that does not hold the bad entry. For example, `lr_diff` is on tab
    // 0 and the dialog is left on tab 2 before saving.
    const struct {
        const char* key;  // threshold key, or "zip"
        int from_tab;
        int to_tab;
    } cases[] = {{"lr_diff", 2, 0}, {"zip", 0, 2}, {"zip", 1, 2}};
    for (const auto& c : cases) {
        // No tab has index -1, so the comparison fails if the handler never runs.
        int shown_tab = -1;
        QLineEdit* entry = nullptr;
        QPointer<SettingsDialog> dialog;
        edit_and_save(
            Settings{},
            [&](SettingsDialog& d) {
                dialog = &d;
                entry = QLatin1String(c.key) == QLatin1String("zip") ? d.zip_entry()
                                                                     : d.threshold_entry(QString::fromLatin1(c.key));
                entry->setText(QStringLiteral("x"));
                d.tabs()->setCurrentIndex(c.from_tab);
                // Set inside the edit step so that it is in place before `save()`. It reads the
                // tab while the message is being shown, which proves the dialog switches first and
                // not after the message is dismissed.
                gui::set_message_handler([&](QWidget*, MessageKind, const QString&) {
                    shown_tab = dialog->tabs()->currentIndex();
                    return true;
                });
            });
        // The handler refers to locals of this loop pass, so it is removed before they go out of
        // scope.
        gui::set_message_handler({});
        EXPECT_EQ(shown_tab, c.to_tab) << c.key;
    }
}

TEST(SettingsDialog, PresetResetAndSeverities) {
    Settings start;
    start.severity.set(QStringLiteral("F4"), QStringLiteral("I"));
    const auto got = edit_and_save(start, [](SettingsDialog& d) {
        d.preset_box()->setCurrentText(QStringLiteral("環境音"));
        // Loads the preset named in the box, so the box is set first. The F4 severity from `start`
        // is still shown afterwards: a preset changes thresholds and rules but leaves that choice
        // alone.
        d.load_preset();
        EXPECT_EQ(d.threshold_entry(QStringLiteral("loud_min"))->text(), QStringLiteral("-40"));
        EXPECT_EQ(d.threshold_entry(QStringLiteral("edge_silence"))->text(), QStringLiteral("15"));
        EXPECT_EQ(d.threshold_entry(QStringLiteral("lr_diff"))->text(), QStringLiteral("20"));
        EXPECT_FALSE(d.rule_box(QStringLiteral("A8"))->isChecked());
        EXPECT_FALSE(d.rule_box(QStringLiteral("A11"))->isChecked());
        EXPECT_FALSE(d.rule_box(QStringLiteral("A14"))->isChecked());
        EXPECT_EQ(d.severity_box(QStringLiteral("F4"))->currentText(), QStringLiteral("情報"));
        d.severity_box(QStringLiteral("A12"))->setCurrentText(QStringLiteral("エラー"));
        // Choosing "既定" drops the override instead of storing one, which is why only A12 is left
        // in the saved severities.
        d.severity_box(QStringLiteral("F4"))->setCurrentText(QStringLiteral("既定"));
        d.rule_box(QStringLiteral("F4"))->setChecked(false);
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->preset, QStringLiteral("環境音"));
    EXPECT_EQ(got->thresholds.loud_min, -40.0);
    // The preset does not touch `dev_warn`, so it still has the built-in default.
    EXPECT_EQ(got->thresholds.dev_warn, Thresholds{}.dev_warn);
    // F4 was switched off last but is listed first, so the list does not follow the order of
    // clicks. A8 before A11 shows that it is not a plain text sort either.
    EXPECT_EQ(got->rules_off, (QStringList{QStringLiteral("F4"), QStringLiteral("A8"), QStringLiteral("A11"), QStringLiteral("A14")}));
    ASSERT_EQ(got->severity.entries.size(), 1u);
    EXPECT_EQ(got->severity.entries[0], std::make_pair(QStringLiteral("A12"), QStringLiteral("E")));

    // Reset fills the defaults but stores nothing until "保存".
    std::optional<Settings> after_cancel;
    // Opened on the saved result, so reset has something to undo: `loud_min` goes from -40 back to
    // -32, A8 is switched on again and A12 loses its override.
    QPointer<SettingsDialog> d = new SettingsDialog(nullptr, *got, [&](const Settings& s) { after_cancel = s; });
    d->reset();
    EXPECT_EQ(d->preset_box()->currentText(), QStringLiteral("ASMR（耳元）"));
    EXPECT_EQ(d->threshold_entry(QStringLiteral("loud_min"))->text(), QStringLiteral("-32"));
    EXPECT_TRUE(d->rule_box(QStringLiteral("A8"))->isChecked());
    EXPECT_EQ(d->severity_box(QStringLiteral("A12"))->currentText(), QStringLiteral("既定"));
    EXPECT_EQ(d->zip_entry()->text(), QStringLiteral("1200"));
    d->reject();
    // Waits for the dialog to be deleted before looking at `after_cancel`, so a late callback
    // would be caught too.
    EXPECT_TRUE(test::wait_until([&] { return d.isNull(); }, 5000));
    EXPECT_FALSE(after_cancel);
}
