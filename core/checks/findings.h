#pragma once
// The finding record, the rule catalogue, and the shared text formats used
// by every view, message and the report.

#include <QString>
#include <optional>
#include <vector>

#include "settings/settings.h"
#include "model/work.h"

namespace sonaro {

struct Finding {
    QString sev;  // "E", "W" or "I"
    QString code;
    QString title;
    QString detail;
    QString fix;
    QString rel;
    std::optional<double> time;
    bool ignored = false;
    // A note that the rule left part of the work unjudged (Adder::note),
    // not a fault: ignoring it must not ignore a later finding of the rule.
    bool note = false;

    // "{code}|{rel}|{time with one decimal, or empty}", with "|note" after
    // it for a note
    QString key() const;
};

struct Rule {
    QString code;
    QString name;
    QString severity;  // headline severity, for documentation and display
};

namespace checks {

extern const std::vector<Rule> RULES;
const Rule* rule(const QString& code);
int sev_order(const QString& sev);        // E 0, W 1, I 2
QString sev_label(const QString& sev);    // エラー, 警告, 情報

constexpr double MIN_SEC_FOR_LOUDNESS = 10.0;
constexpr double MIN_SEC_FOR_A3 = 60.0;
// A3 in a work without two tracks of MIN_SEC_FOR_A3 (a pack of short voices).
constexpr double MIN_SEC_FOR_A3_SHORT = 10.0;
constexpr int CLIP_SEVERE_RUN = 8;
constexpr int CLIP_SEVERE_COUNT = 20;

QString fmt_time(std::optional<double> seconds);
QString fmt_db(std::optional<double> value, const QString& unit = QStringLiteral("dB"));
QString ch_name(int channel, int count);
// A number with a fixed count of decimals and an ASCII sign, whatever the
// process locale: "0.50", "-0.87".
QString fmt_fixed(double value, int decimals);
QString work_key(const Work& work);

struct Counts {
    int e = 0, w = 0, i = 0;
};
Counts counts(const std::vector<Finding>& findings);
std::optional<double> work_loudness(const Work& work);

// The add step handed to the rule sets: honours disabled rules and
// severity overrides.
class Adder {
public:
    Adder(const Settings& s, std::vector<Finding>& out) : settings_(s), out_(out) {}
    void operator()(const QString& sev, const QString& code, const QString& title, const QString& detail = {},
                    const QString& fix = {}, const QString& rel = {}, std::optional<double> time = std::nullopt);
    // A note that a rule left part of the work unjudged, for the work as a
    // whole. Always information, whatever severity the user gave the rule:
    // it names no fault, and as an error it would fail an upload script on
    // a clean work.
    void note(const QString& code, const QString& title, const QString& detail = {}, const QString& fix = {});

private:
    const Settings& settings_;
    std::vector<Finding>& out_;
};

// Stable sort: shown before ignored, then severity, path in natural order,
// time (absent first), code as plain text.
void sort_findings(std::vector<Finding>& findings);

}  // namespace checks
}  // namespace sonaro
