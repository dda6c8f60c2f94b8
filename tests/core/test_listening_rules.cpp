// The listening rules on a planted work, measured through the decoder as a
// user's work is, under each preset: flattened tops turned down, mains hum
// and versions out of step, beside what must stay quiet (a lossy copy of
// the flattened take, sound effects over one version, hum that belongs to an
// ambient work); a loud noise floor beside rain mixed into one version and
// an offset over room tone.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/analyze_work.h"
#include "checks/run_checks.h"
#include "model/scan.h"
#include "settings/settings.h"
#include "checks/checks_levels.h"
#include "test_material.h"
#include "test_signals.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::test;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int RATE = 48000;
constexpr double SECONDS = 13.5;  // three phrases, each with its pause

using Channels = std::vector<std::vector<double>>;

Channels stereo(int rate = RATE) {
    return Channels(2, std::vector<double>(static_cast<std::size_t>(SECONDS * rate), 0.0));
}

// Whispered speech over room tone on both channels, `delay` seconds late.
Channels voice(std::uint32_t seed, double delay = 0.0, int rate = RATE) {
    Channels x = stereo(rate);
    std::vector<double> v(x[0].size(), 0.0);
    add_speech(v, rate, seed);
    const auto shift = static_cast<std::size_t>(delay * rate);
    for (auto& ch : x) {
        std::copy_n(v.begin(), ch.size() - shift, ch.begin() + static_cast<std::ptrdiff_t>(shift));
        add_noise(ch, -72.0, true, seed + 100);
    }
    return x;
}

void write(const QString& path, const Channels& x, int rate = RATE, WavFormat format = WavFormat::Pcm16) {
    write_wav(path, rate, static_cast<int>(x.size()), static_cast<long long>(x[0].size()),
              [&](long long f, int c) { return x[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)]; }, format);
}

void convert(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                       QStringLiteral("-i"), from, QStringLiteral("-b:a"), QStringLiteral("192k"), to});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) fixture_failed("ffmpeg could not make " + to.toStdString());
}

QStringList shown(const std::vector<Finding>& findings) {
    QStringList out;
    for (const Finding& f : findings)
        if (f.code.startsWith(QLatin1Char('A'))) out << QStringList{f.sev, f.code, f.rel, f.title}.join(QLatin1Char(' '));
    return out;
}

}  // namespace

TEST(ListeningRules, PlantedWorkUnderEachPreset) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + QStringLiteral("/作品");
    const auto at = [&](const char* rel) { return QDir(root).filePath(QString::fromUtf8(rel)); };

    // 01: recorded too hot (the loudest syllables driven 6 dB into a hard
    // clip with the room tone), then turned down to -6 dBFS, which still
    // leaves it and its lossy copy some 13 LU above the other voices; the
    // other version is the clean take.
    Channels hot = voice(1);
    double peak = 0.0;
    for (const auto& ch : hot)
        for (const double v : ch) peak = std::max(peak, std::abs(v));
    for (auto& ch : hot)
        for (double& v : ch) v = 0.5 * std::clamp(2.0 / peak * v, -1.0, 1.0);
    write(at("本編/SEあり/01.wav"), hot);
    write(at("本編/SEなし/01.wav"), voice(1));
    // Its lossy copy smears the flat tops: no finding of its own.
    convert(at("本編/SEあり/01.wav"), at("MP3/01.mp3"));

    // 02: the same take with sound effects about 6 dB under the voice,
    // and without them but half a second late.
    Channels se = voice(2);
    for (auto& ch : se) {
        add_tone(ch, RATE, 880.0, -30.0, 1.0, 3.0);
        add_tone(ch, RATE, 1320.0, -30.0, 5.0, 6.0);
        add_tone(ch, RATE, 660.0, -30.0, 9.5, 12.0);
    }
    write(at("本編/SEあり/02.wav"), se);
    write(at("本編/SEなし/02.wav"), voice(2, 0.5));

    // 03: mains hum in the pauses, in both versions, 24-bit.
    Channels hum = voice(3);
    for (auto& ch : hum) add_hum(ch, RATE, 50.0, -60.0);
    write(at("本編/SEあり/03.wav"), hum, RATE, WavFormat::Pcm24);
    write(at("本編/SEなし/03.wav"), hum, RATE, WavFormat::Pcm24);

    // An ambient bonus: rain (pink noise) with a steady 100 Hz drone, mono
    // at 44.1 kHz. Hum to the ear of a voice work; part of the sound of an
    // ambient one.
    Channels rain(1, std::vector<double>(static_cast<std::size_t>(SECONDS * 44100), 0.0));
    add_noise(rain[0], -30.0, true, 9);
    add_tone(rain[0], 44100, 100.0, -30.0);
    for (std::size_t i = 0; i < 22050; ++i) {
        const double fade = static_cast<double>(i) / 22050.0;
        rain[0][i] *= fade;
        rain[0][rain[0].size() - 1 - i] *= fade;
    }
    write(at("おまけ/雨.wav"), rain, 44100);

    const QStringList before = tree_snapshot(root);
    Work w = scan::scan(root);
    analyze::analyze_work(w, 2);
    for (const AudioFile& a : w.audio) ASSERT_TRUE(a.error.isEmpty()) << a.rel.toStdString() << a.error.toStdString();
    EXPECT_EQ(tree_snapshot(root), before);

    struct Case {
        const char* preset;
        QStringList expected;
    } cases[] = {
        {"ASMR（耳元）",
         {u"E A3 MP3/01.mp3 ほかのトラックより 13.2 LU 大きい"_s, u"E A3 本編/SEあり/01.wav ほかのトラックより 13.7 LU 大きい"_s,
          u"W A13 本編/SEあり/01.wav 下げられた音割れ 446 か所"_s, u"W A15 本編/SEなし/02.wav 版違いで 0.50 秒ずれています"_s,
          u"I A12  総再生時間 0:40"_s, u"I A11 おまけ/雨.wav ノイズフロア −31.5 dBFS"_s,
          u"I A14 本編/SEあり/03.wav ハムノイズのあるトラックが 3 個"_s}},
        {"ボイスドラマ",
         {u"E A3 MP3/01.mp3 ほかのトラックより 13.2 LU 大きい"_s, u"E A3 本編/SEあり/01.wav ほかのトラックより 13.7 LU 大きい"_s,
          u"W A13 本編/SEあり/01.wav 下げられた音割れ 446 か所"_s, u"W A15 本編/SEなし/02.wav 版違いで 0.50 秒ずれています"_s,
          u"I A12  総再生時間 0:40"_s, u"I A11 おまけ/雨.wav ノイズフロア −31.5 dBFS"_s,
          u"I A14 本編/SEあり/03.wav ハムノイズのあるトラックが 3 個"_s}},
        // The drone is part of the rain: no hum (nor noise floor) for an
        // ambient work.
        {"環境音",
         {u"E A3 MP3/01.mp3 ほかのトラックより 13.2 LU 大きい"_s, u"E A3 本編/SEあり/01.wav ほかのトラックより 13.7 LU 大きい"_s,
          u"W A13 本編/SEあり/01.wav 下げられた音割れ 446 か所"_s, u"W A15 本編/SEなし/02.wav 版違いで 0.50 秒ずれています"_s,
          u"I A12  総再生時間 0:40"_s}},
    };
    for (const Case& c : cases) {
        Settings s;
        settings::apply_preset(s, QString::fromUtf8(c.preset));
        const QStringList got = shown(checks::run(w, s));
        EXPECT_EQ(got, c.expected) << c.preset << "\n" << got.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(ListeningRules, NoiseFloorBesideRainInOneVersionAndAnOffset) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + QStringLiteral("/作品");
    const auto at = [&](const char* rel) { return QDir(root).filePath(QString::fromUtf8(rel)); };
    const auto with_rain = [](Channels x, std::uint32_t seed) {
        mix_into(x, rain(SECONDS, RATE, 2, -40.0, seed));
        return x;
    };
    const auto offset = [](Channels x, double dc) {
        for (auto& ch : x)
            for (double& v : ch) v += dc;
        return x;
    };

    // 01, 02: rain under the voice in SEあり, the dry take in SEなし.
    write(at("本編/SEあり/01.wav"), with_rain(voice(11), 1));
    write(at("本編/SEなし/01.wav"), voice(11));
    write(at("本編/SEあり/02.wav"), with_rain(voice(12), 2));
    write(at("本編/SEなし/02.wav"), voice(12));
    // 03: recorded with a hiss at -45 dBFS, so noisy in both versions.
    Channels hiss = voice(13);
    for (auto& ch : hiss) add_noise(ch, -45.0, false, 31);
    write(at("本編/SEあり/03.wav"), with_rain(hiss, 3));
    write(at("本編/SEなし/03.wav"), hiss);
    // An offset of 0.2 % (under A10's limit) over the room tone, and the
    // same offset over hiss at -48 dBFS.
    write(at("おまけ/オフセット.wav"), offset(voice(14), 0.002));
    Channels hiss_dc = voice(15);
    for (auto& ch : hiss_dc) add_noise(ch, -48.0, false, 32);
    write(at("おまけ/オフセットとノイズ.wav"), offset(hiss_dc, 0.002));

    Work w = scan::scan(root);
    analyze::analyze_work(w, 2);
    QString floors;
    for (const AudioFile& a : w.audio) {
        ASSERT_TRUE(a.error.isEmpty()) << a.rel.toStdString() << a.error.toStdString();
        ASSERT_TRUE(a.stats) << a.rel.toStdString();
        floors += a.rel + QStringLiteral(" ") + QString::number(checks::noise_floor(*a.stats).value_or(0.0), 'f', 1) +
                  QStringLiteral("\n");
    }

    std::vector<Finding> a11;
    std::vector<Finding> a10;
    for (const Finding& f : checks::run(w, Settings{})) {
        if (f.code == QLatin1String("A11")) a11.push_back(f);
        if (f.code == QLatin1String("A10")) a10.push_back(f);
    }
    EXPECT_TRUE(a10.empty()) << floors.toStdString();
    ASSERT_EQ(a11.size(), std::size_t(1)) << floors.toStdString();
    EXPECT_EQ(a11[0].title, QStringLiteral("ノイズフロアが大きめのトラックが 3 個")) << floors.toStdString();
    EXPECT_EQ(a11[0].rel, QStringLiteral("本編/SEあり/03.wav"));
    const QString& d = a11[0].detail;
    const qsizetype worst = d.indexOf(QStringLiteral("強い順に 本編/SEあり/03.wav（"));
    const qsizetype dry = d.indexOf(QStringLiteral("本編/SEなし/03.wav（"));
    const qsizetype dc = d.indexOf(QStringLiteral("おまけ/オフセットとノイズ.wav（"));
    EXPECT_TRUE(worst >= 0 && dry > worst && dc > dry) << d.toStdString() << "\n" << floors.toStdString();
    for (const char* quiet : {"01.wav", "02.wav", "おまけ/オフセット.wav（"})
        EXPECT_FALSE(d.contains(QString::fromUtf8(quiet))) << quiet << " " << d.toStdString();
}
