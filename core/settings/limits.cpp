/*
 * Checks settings against the table of ranges and offered choices, and puts defaults in place of
 * values that fail. hold_to_limits passes each checked field to a Holder together with the same
 * field of a default-built Settings. The Holder overwrites a bad value in place and notes its key
 * and old text, and replaced_values_text turns those notes into one warning. Each value is judged
 * by itself, so replacing one leaves the others as they are.
 */
#include "limits.h"

#include <algorithm>
#include <iterator>

namespace sonaro::settings {

QString Limit::refusal(double v) const { return allows(v) ? QString() : message.toString(); }

const QStringList EXPORT_FORMATS{QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("mp3"),
                                 QStringLiteral("m4a")};
const QStringList MP3_MODES{QStringLiteral("320"), QStringLiteral("v0")};
const QStringList EXPORT_LAYOUTS{QStringLiteral("format"), QStringLiteral("version")};
const QStringList TRIAL_MODES{QStringLiteral("head"), QStringLiteral("whole")};
const QStringList LOUDNESS_MODES{QStringLiteral("gain"), QStringLiteral("limiter"), QStringLiteral("album")};
const QStringList WATERMARKS{QStringLiteral("none"), QStringLiteral("beep"), QStringLiteral("voice")};

namespace {

// Collects what it puts back, so that the user hears of every value once.
class Holder {
public:
    // Both ends of the range pass. NaN fails each comparison in allows, so it is replaced as well.
    template <class T>
    void number(const char* key, T& value, const T& fallback, const Limit& limit) {
        if (!limit.allows(static_cast<double>(value))) put_back(key, value, fallback, QString::number(value));
    }
    // N is deduced from the table, so tables of different lengths fit; value, fallback and table
    // must share exactly one type T.
    template <class T, std::size_t N>
    void choice(const char* key, T& value, const T& fallback, const T (&offered)[N]) {
        if (std::find(std::begin(offered), std::end(offered), value) == std::end(offered))
            put_back(key, value, fallback, QString::number(value));
    }
    void choice(const char* key, QString& value, const QString& fallback, const QStringList& offered) {
        if (!offered.contains(value)) put_back(key, value, fallback, value);
    }
    // One unknown entry replaces the whole list, not just that entry. An empty list passes, as
    // there is nothing to refuse.
    void choices(const char* key, QStringList& values, const QStringList& fallback, const QStringList& offered) {
        for (const QString& v : values)
            if (!offered.contains(v)) {
                // The old list is joined into text before put_back overwrites it. The return must
                // follow, because the loop is still iterating over the list that was just
                // assigned.
                put_back(key, values, fallback, values.join(QLatin1Char(',')));
                return;
            }
    }
    QStringList replaced;

private:
    template <class T>
    void put_back(const char* key, T& value, const T& fallback, const QString& shown) {
        // Note first, then assign: the note must show the value as it was.
        replaced << QLatin1String(key) + QStringLiteral("（") + shown + QStringLiteral("）");
        value = fallback;
    }
};

}  // namespace

// The order of the calls is the order of the notes, so a new check belongs at its key's place in
// the file.
QStringList hold_to_limits(Settings& s) {
    const Settings d;
    Holder h;
    ExportSettings& e = s.export_;
    h.choices("export.formats", e.formats, d.export_.formats, EXPORT_FORMATS);
    h.choice("export.wav_bits", e.wav_bits, d.export_.wav_bits, EXPORT_BITS);
    h.choice("export.wav_rate", e.wav_rate, d.export_.wav_rate, EXPORT_RATES);
    h.choice("export.flac_bits", e.flac_bits, d.export_.flac_bits, EXPORT_BITS);
    h.choice("export.flac_rate", e.flac_rate, d.export_.flac_rate, EXPORT_RATES);
    h.choice("export.mp3_mode", e.mp3_mode, d.export_.mp3_mode, MP3_MODES);
    h.choice("export.layout", e.layout, d.export_.layout, EXPORT_LAYOUTS);
    h.number("export.target_lufs", e.target_lufs, d.export_.target_lufs, TARGET_LUFS);
    h.choice("export.loudness", e.loudness, d.export_.loudness, LOUDNESS_MODES);
    h.number("export.keep_silence_sec", e.keep_silence_sec, d.export_.keep_silence_sec, KEEP_SILENCE_SEC);
    TrialSettings& t = s.trial;
    h.choice("trial.mode", t.mode, d.trial.mode, TRIAL_MODES);
    h.number("trial.head_sec", t.head_sec, d.trial.head_sec, TRIAL_HEAD_SEC);
    h.number("trial.fade_in", t.fade_in, d.trial.fade_in, FADE_IN_SEC);
    h.number("trial.fade_out", t.fade_out, d.trial.fade_out, FADE_OUT_SEC);
    h.choice("trial.watermark", t.watermark, d.trial.watermark, WATERMARKS);
    // With zero_is_off and a minimum of 5, an interval of 0 or 5 stays, while 3 becomes the
    // default and is noted as "trial.watermark_every（3）".
    h.number("trial.watermark_every", t.watermark_every, d.trial.watermark_every, WATERMARK_EVERY_SEC);
    h.number("trial.watermark_db", t.watermark_db, d.trial.watermark_db, WATERMARK_DB);
    h.number("trial.digest_part_sec", t.digest_part_sec, d.trial.digest_part_sec, DIGEST_PART_SEC);
    h.choice("trial.mp3_kbps", t.mp3_kbps, d.trial.mp3_kbps, TRIAL_KBPS);
    h.number("trial.target_lufs", t.target_lufs, d.trial.target_lufs, TARGET_LUFS);
    h.choice("trial.loudness", t.loudness, d.trial.loudness, LOUDNESS_MODES);
    h.number("zip_limit_mb", s.zip_limit_mb, d.zip_limit_mb, ZIP_LIMIT_MB);
    return h.replaced;
}

// Two notes come out as one sentence with "、" between them.
QString replaced_values_text(const QStringList& replaced) {
    if (replaced.isEmpty()) return {};
    return QStringLiteral("設定ファイルの次の値は使えないため、既定の値にしました：") +
           replaced.join(QStringLiteral("、"));
}

}  // namespace sonaro::settings
