#pragma once
// The ranges of the numbers that the export, trial and zip choices take,
// each with what the user is told outside it. The dialogs and the command
// line refuse by this one table, so they refuse the same values with the
// same words. The settings file is held to the same table, and to the
// choices the dialogs offer, as it is read (hold_to_limits).

#include <QString>
#include <QStringView>

#include "settings.h"

namespace sonaro::settings {

struct Limit {
    double min;
    double max;
    bool zero_is_off;     // 0 is taken too, and switches the feature off
    QStringView message;  // one wording for the dialogs and the command line

    constexpr bool allows(double v) const { return (zero_is_off && v == 0.0) || (v >= min && v <= max); }
    // The message for a value outside, else empty text.
    QString refusal(double v) const;
};

// Ordinary targets run from −23 (broadcast) to −14 (streaming); −40 is near
// inaudible on a phone and −5 louder than any master. The gain then stays
// within some 70 dB whatever the track.
inline constexpr Limit TARGET_LUFS{-40.0, -5.0, false, u"音量そろえの目標は −40 から −5 LUFS までの数字で入れてください。"};

// As far as the settings file keeps it.
inline constexpr Limit KEEP_SILENCE_SEC{0.0, MAX_KEEP_SILENCE_SEC, false,
                                        u"残す無音の秒数は 0 から 3600 までの数字で入れてください。"};

// Excerpts under a second are skipped; an hour is no longer a trial.
inline constexpr Limit TRIAL_HEAD_SEC{1.0, 3600.0, false, u"冒頭の秒数は 1 から 3600 までの数字で入れてください。"};

// A fade takes at most a third of the excerpt anyway; a minute covers any
// deliberate one.
inline constexpr Limit FADE_IN_SEC{0.0, 60.0, false, u"フェードインの秒数は 0 から 60 までの数字で入れてください。"};
inline constexpr Limit FADE_OUT_SEC{0.0, 60.0, false, u"フェードアウトの秒数は 0 から 60 までの数字で入れてください。"};

// Each mark is one more input of the tool's mix: closer than 5 s the
// excerpt is mostly watermark, and a tiny interval would make millions.
inline constexpr Limit WATERMARK_EVERY_SEC{
    5.0, 3600.0, true, u"透かしの間隔は 0（透かしなし）か 5 から 3600 までの秒数で入れてください。"};

// A part must outlast the two crossfades that join it to its neighbours;
// an hour is the longest excerpt anyway.
inline constexpr Limit DIGEST_PART_SEC{
    3.0, 3600.0, true, u"ダイジェストの 1 トラックの秒数は 0（区間全体）か 3 から 3600 までの数字で入れてください。"};

// Below −60 dB the mark drowns in the excerpt; above +12 dB it only clips,
// and far above the tool gives up.
inline constexpr Limit WATERMARK_DB{-60.0, 12.0, false, u"透かしの音量は −60 から +12 dB までの数字で入れてください。"};

// 0 switches the size check off; 100000 MB is far beyond any shop's upload
// limit, and its bytes stay far inside 64 bits.
inline constexpr Limit ZIP_LIMIT_MB{0.0, 100000.0, false, u"zip の上限は 0 から 100000 までの整数で入れてください。"};

// The choices the dialogs offer, as the file stores them. A rate or bit
// depth of 0 keeps the source's.
inline constexpr std::int64_t EXPORT_BITS[] = {0, 16, 24};
inline constexpr std::int64_t EXPORT_RATES[] = {0, 44100, 48000};
inline constexpr std::int64_t TRIAL_KBPS[] = {128, 192, 256, 320};
extern const QStringList EXPORT_FORMATS;  // "wav", "flac", "mp3", "m4a"
extern const QStringList MP3_MODES;       // "320" (constant), "v0" (variable)
extern const QStringList EXPORT_LAYOUTS;  // "format", "version"
extern const QStringList TRIAL_MODES;     // "head", "whole"
extern const QStringList LOUDNESS_MODES;  // "gain", "limiter", "album"
extern const QStringList WATERMARKS;      // "none", "beep", "voice"

// Puts back the default of every value of `s` that lies outside its range
// or is no offered choice (a hand-edited file), and returns each one
// replaced as "{file key}（{value as it was}）", in file order.
QStringList hold_to_limits(Settings& s);

// The one warning for the values hold_to_limits replaced; empty text when
// there were none.
QString replaced_values_text(const QStringList& replaced);

}  // namespace sonaro::settings
