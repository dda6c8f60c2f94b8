// The file and folder rules F1-F6 and F9-F12: what a buyer notices before
// listening to anything.

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "checks/checks_files.h"
#include "checks/checks_names.h"
#include "display/labels.h"
#include "names/names.h"

namespace sonaro::checks {
namespace {

// Judges the files and folders of a work without looking at how the audio sounds, and hands each
// finding to the Adder, the only output. The last function runs the stages one after another. Some
// walk all audio and other files of the work, while the numbering and format stages take one
// folder at a time. No stage passes a result to a later one, so the order of the calls only
// decides the order in which findings are added.
const QString E = QStringLiteral("E");
const QString W = QStringLiteral("W");
const QString I = QStringLiteral("I");

// Names can carry numbers up to 999, so a folder with 1, 2 and 500 would otherwise be told that
// 497 tracks are missing. One number above the limit turns the gap check off for the whole folder;
// duplicates and sort order are still checked.
constexpr int NUMBERING_LIMIT = 200;  // larger numbers are not checked for gaps
// These two caps limit only the names written out. Counting goes on past them, and a count above
// the cap is what adds the "…" to the text.
constexpr int MISSING_LIST_LEN = 20;
constexpr std::size_t MONO_LIST_LEN = 10;

// Without a slash lastIndexOf gives -1, so mid starts at 0 and the whole string comes back.
QString last_part(const QString& rel) { return rel.mid(rel.lastIndexOf(QLatin1Char('/')) + 1); }

// Up to 6 significant digits, no trailing zeros: 44.1, 48, 22.05.
QString khz(int rate) { return QString::number(rate / 1000.0, 'g', 6); }

// The track number at the start of a file name: 1 to 3 decimal digits of
// any script not followed by another digit (007_x is 7; 1234_x has none).
std::optional<int> track_number(const QString& name) {
    // Code points rather than UTF-16 units, so a digit outside the basic plane is still one digit.
    const std::u32string cps = code_points(name);
    int value = 0;
    std::size_t n = 0;
    while (n < cps.size() && QChar::isDigit(cps[n])) {
        // A fourth digit rejects the name instead of cutting the number short, which also keeps
        // value at 999 or less.
        if (n == 3) return std::nullopt;
        value = value * 10 + QChar::digitValue(cps[n]);
        ++n;
    }
    // The digit count decides, not the value: 00_x is a valid track 0, while a name without
    // leading digits has no number.
    if (n == 0) return std::nullopt;
    return value;
}

// An empty or unreadable file gets one finding and is done, since nothing else about it could be
// measured. The later checks add up: a truncated file can also be reported for broken samples and
// for being too short.
void stage_files(const Work& work, const Thresholds& t, Adder& add) {
    const QString REEXPORT = QStringLiteral("書き出しをやり直してください。");
    for (const AudioFile& f : work.audio) {
        // Tested before the error text, so an empty file is reported as F2 even if reading it also
        // left an error.
        if (f.size == 0) {
            add(E, QStringLiteral("F2"), QStringLiteral("空のファイル（0 バイト）"), {}, REEXPORT, f.rel);
            continue;
        }
        if (!f.error.isEmpty()) {
            add(E, QStringLiteral("F1"), QStringLiteral("ファイルを読み込めません"), f.error,
                QStringLiteral("書き出しをやり直してください。コピーの途中で壊れた可能性もあります。"), f.rel);
            continue;
        }
        if (!f.stats) continue;
        const TrackStats& s = *f.stats;
        // Truncation takes precedence over decode errors, so a file that breaks off is not
        // reported a second time for the errors met on the way. The decoded length is also passed
        // on as the last argument.
        if (s.truncated) {
            add(E, QStringLiteral("F1"), QStringLiteral("途中までしか読めません"),
                QStringLiteral("ファイルの情報では ") % fmt_time(f.probe_duration()) % QStringLiteral(" ありますが、") %
                    fmt_time(s.duration) % QStringLiteral(" で途切れています。"),
                REEXPORT, f.rel, s.duration);
        } else if (s.decode_errors > 0) {
            add(E, QStringLiteral("F1"), QStringLiteral("デコード時にエラーが ") % QString::number(s.decode_errors) % QStringLiteral(" 件"),
                QStringLiteral("壊れたフレームがあり、再生中にノイズや音飛びが出る恐れがあります。"), REEXPORT, f.rel);
        }
        if (s.nonfinite > 0) {
            add(E, QStringLiteral("F1"),
                QStringLiteral("壊れたサンプル（NaN・無限大）が ") % QString::number(s.nonfinite) % QStringLiteral(" 個"),
                QStringLiteral("32bit float の音声に、数値として壊れたデータが入っています。"
                               "プレイヤーによっては大きなノイズや無音になります。"),
                QStringLiteral("プラグインの不具合の可能性があります。書き出しをやり直してください。"), f.rel);
        }
        if (s.duration < t.short_sec) {
            add(E, QStringLiteral("F2"),
                QStringLiteral("極端に短い音声（") % QString::number(s.duration, 'f', 2) % QStringLiteral(" 秒）"), {},
                QStringLiteral("書き出し範囲の指定ミスがないか確認してください。"), f.rel);
        }
    }
}

// Junk is reported here and skipped by the name and path length stages, so a junk file does not
// also collect complaints about its name.
void stage_folders_and_junk(const Work& work, Adder& add) {
    // A folder recorded as "." is handed on with an empty path.
    for (const QString& dir : work.unreadable) {
        add(E, QStringLiteral("F1"), QStringLiteral("フォルダを開けません"),
            QStringLiteral("アクセスが拒否されたため、このフォルダの中は検査していません。"),
            QStringLiteral("フォルダのアクセス権を確かめてから、もう一度検査してください。"),
            dir == QStringLiteral(".") ? QString() : dir);
    }
    for (const OtherFile& o : work.others) {
        if (!o.junk) continue;
        add(E, QStringLiteral("F3"), o.is_dir ? QStringLiteral("ゴミフォルダ") : QStringLiteral("ゴミファイル"),
            QStringLiteral("Mac・Windows・DAW が自動で作るファイルです。購入者の手元に届くと不信感につながります。"),
            QStringLiteral("販売用のフォルダから削除してください（ソナロの zip 機能は自動で除外します）。"), o.rel);
    }
    for (const QString& dir : work.empty_dirs)
        add(I, QStringLiteral("F3"), QStringLiteral("空のフォルダ"), {}, QStringLiteral("不要なら削除してください。"), dir);
}

void stage_names(const Work& work, Adder& add) {
    std::vector<std::pair<QString, QString>> entries;  // (rel, name)
    for (const AudioFile& f : work.audio) entries.emplace_back(f.rel, f.name());
    for (const OtherFile& o : work.others)
        if (!o.junk) entries.emplace_back(o.rel, last_part(o.rel));

    // Folders are named once, from the top down, after the entries they hold.
    QSet<QString> listed;
    // The loop appends folders to the list it walks, so the count is taken beforehand to visit
    // only the original entries. Access goes by index because emplace_back may move the elements.
    const std::size_t entry_count = entries.size();
    for (std::size_t i = 0; i < entry_count; ++i) {
        const QStringList parts = entries[i].first.split(QLatin1Char('/'));
        QString prefix;
        // The last part is the entry's own name and is left out: A/B/x.wav yields the folders A
        // and A/B.
        for (qsizetype p = 0; p + 1 < parts.size(); ++p) {
            if (p == 0) prefix = parts[p];
            else prefix = prefix % QLatin1Char('/') % parts[p];
            if (listed.contains(prefix)) continue;
            listed.insert(prefix);
            entries.emplace_back(prefix, parts[p]);
        }
    }

    for (const auto& [rel, name] : entries) {
        // Each problem of a name becomes its own finding. Its severity comes from name_problems
        // and also selects the title.
        for (const auto& [sev, text] : name_problems(name)) {
            add(sev, QStringLiteral("F4"), sev == I ? QStringLiteral("機種依存文字") : QStringLiteral("ファイル名の文字"), text,
                QStringLiteral("名前を変えてください。"), rel);
        }
    }
}

void stage_path_length(const Work& work, const Thresholds& t, Adder& add) {
    // The extra 1 is the slash between the work folder and the relative path: a name of 10 and a
    // path of 20 make 31.
    const qsizetype base = code_point_length(work.name) + 1;
    int too_long = 0;
    qsizetype longest = -1;
    QString longest_rel;
    // Counts the paths over the limit and remembers the longest of all. If any path is over, the
    // longest is too, so a single finding can name it; on a tie the first one stays.
    auto consider = [&](const QString& rel) {
        const qsizetype len = base + code_point_length(rel);
        if (len > t.path_len) ++too_long;
        if (len > longest) {
            longest = len;
            longest_rel = rel;
        }
    };
    for (const AudioFile& f : work.audio) consider(f.rel);
    for (const OtherFile& o : work.others)
        if (!o.junk) consider(o.rel);
    if (too_long == 0) return;
    add(W, QStringLiteral("F5"), QStringLiteral("パスが長すぎるファイルが ") % QString::number(too_long) % QStringLiteral(" 件"),
        QStringLiteral("作品フォルダ名を含めて ") % QString::number(longest) %
            QStringLiteral(" 文字あります。購入者の解凍先によっては Windows の 260 文字制限に触れ、解凍できません。"),
        QStringLiteral("作品フォルダ名やファイル名を短くしてください。"), longest_rel);
}

// Files without a leading number are ignored, and with fewer than two numbered files there is no
// sequence to judge. Duplicates, gaps and sort order are then checked independently, so one folder
// can get several F6 findings.
void numbering_of_folder(const VersionDir& dir, Adder& add) {
    struct Numbered {
        const AudioFile* file;
        int number;
    };
    std::vector<Numbered> numbered;
    for (const AudioFile* f : dir.files)
        if (auto n = track_number(f->name())) numbered.push_back({f, *n});
    if (numbered.size() < 2) return;

    // The same track in two formats shares number and track key: one entry.
    std::map<int, std::vector<std::pair<QString, const AudioFile*>>> by_number;
    for (const Numbered& n : numbered) {
        // Only the first file of each track key is kept under a number. Two entries therefore mean
        // two different tracks, and the kept file lends its name to the finding.
        auto& keyed = by_number[n.number];
        const QString key = names::track_key(n.file->name());
        if (std::none_of(keyed.begin(), keyed.end(), [&](const auto& k) { return k.first == key; }))
            keyed.emplace_back(key, n.file);
    }

    for (const auto& [number, keyed] : by_number) {
        if (keyed.size() < 2) continue;
        QStringList kept;
        for (const auto& k : keyed) kept << k.second->name();
        add(W, QStringLiteral("F6"), QStringLiteral("トラック番号 ") % QString::number(number) % QStringLiteral(" が重複"),
            kept.join(QStringLiteral("、")), QStringLiteral("番号を振り直してください。"), dir.dir_rel);
    }

    // The map is ordered and not empty here, so its last key is the largest number.
    const int largest = by_number.rbegin()->first;
    if (largest <= NUMBERING_LIMIT) {
        QStringList missing;
        int missing_count = 0;
        // Zero is expected only if a track 0 exists, whereas 1 is always expected. The numbers 1,
        // 2 and 5 give 3 and 4 as missing, and a folder starting at 2 lacks 1.
        for (int n = by_number.count(0) ? 0 : 1; n <= largest; ++n) {
            if (by_number.count(n)) continue;
            if (++missing_count <= MISSING_LIST_LEN) missing << QString::number(n);
        }
        if (missing_count > 0) {
            add(W, QStringLiteral("F6"),
                QStringLiteral("トラック番号の欠番（") % display::folder_title(dir.dir_rel) % QStringLiteral("）"),
                QStringLiteral("抜けている番号：") % missing.join(QStringLiteral("、")) %
                    (missing_count > MISSING_LIST_LEN ? QStringLiteral("…") : QString()),
                QStringLiteral("トラックの入れ忘れか、番号の振り間違いがないか確認してください。"), dir.dir_rel);
        }
    }

    // Players that sort by plain name put 10_ before 2_.
    std::vector<std::pair<std::u32string, int>> by_name;
    for (const Numbered& n : numbered) by_name.emplace_back(code_points(n.file->name()), n.number);
    // Sorted by code point, 1_a, 2_b and 10_c become 10_c, 1_a, 2_b because "0" comes before "_".
    // The step from 10 down to 1 raises the finding; 01_, 02_ and 10_ only rise.
    std::stable_sort(by_name.begin(), by_name.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i + 1 < by_name.size(); ++i) {
        // Equal neighbours pass, since a repeated number is the duplicate check's business. One
        // drop is enough for the folder.
        if (by_name[i].second > by_name[i + 1].second) {
            add(W, QStringLiteral("F6"),
                QStringLiteral("番号の桁数が不揃いで並び順が崩れます（") % display::folder_title(dir.dir_rel) % QStringLiteral("）"),
                QStringLiteral("「1_」と「10_」のように桁数が違うと、名前順に並べるプレイヤーで 10 が 2 より先に来ます。"),
                QStringLiteral("「01_」「02_」のように桁数をそろえてください。"), dir.dir_rel);
            break;
        }
    }
}

void stage_identical(const Work& work, Adder& add) {
    // Identical files across different version groups are usually on
    // purpose (a bonus track repeated); within one group they are a mix-up.
    std::map<std::pair<QString, QString>, std::size_t> index;
    // The map holds positions in this list, so findings come out in the order the files first
    // appear in the work rather than in hash order.
    std::vector<std::vector<const AudioFile*>> groups;
    for (const AudioFile& f : work.audio) {
        // Files without a hash must stay out, or all of them in one version group would share a
        // key and count as identical.
        if (f.sha1.isEmpty()) continue;
        const auto key = std::make_pair(f.sha1, names::group_key(f.dir_rel));
        auto it = index.find(key);
        if (it == index.end()) {
            index.emplace(key, groups.size());
            groups.push_back({&f});
        } else {
            groups[it->second].push_back(&f);
        }
    }
    for (const auto& g : groups) {
        if (g.size() < 2) continue;
        QStringList rels;
        for (const AudioFile* f : g) rels << f->rel;
        add(W, QStringLiteral("F9"), QStringLiteral("中身がまったく同じファイルが ") % QString::number(g.size()) % QStringLiteral(" 個"),
            rels.join(QStringLiteral("、")) % QStringLiteral("。SE なし版に SE あり版をそのまま入れた、などの取り違えの疑いがあります。"),
            QStringLiteral("正しいファイルに差し替えてください。"), g.front()->rel);
    }
}

// Returns the first value whose key matches exactly, including case. A missing tag and an empty
// one look the same to the callers.
QString tag(const AudioFile& f, const QString& key) {
    for (const auto& [k, v] : f.tags())
        if (k == key) return v;
    return {};
}

// Compares only files that have probe data. Sample rate, bit depth and channel count share one F10
// finding, while mono files and uneven tags get their own.
void formats_of_folder(const VersionDir& dir, Adder& add) {
    std::vector<const AudioFile*> probed;
    for (const AudioFile* f : dir.files)
        if (f->probe) probed.push_back(f);
    if (probed.empty()) return;
    const QString label = display::folder_title(dir.dir_rel);
    const QString TAG_FIX = QStringLiteral("ソナロの書き出しでタグをそろえられます。");

    std::set<int> rates, depths, channels;
    for (const AudioFile* f : probed) {
        rates.insert(f->sample_rate());
        channels.insert(f->channels());
        // Bit depth counts only for lossless files that state one, so a 24 bit file beside a lossy
        // copy is no mixture. Rates and channels are compared across both kinds.
        if (f->lossless() && f->bits() != 0) depths.insert(f->bits());
    }
    QStringList parts;
    // The sets are sorted and free of duplicates, so 48000, 44100 and 48000 read "44.1 kHz / 48
    // kHz". The callbacks spell out QString as their result because % may otherwise yield an
    // unfinished builder expression.
    auto joined = [](const std::set<int>& values, auto text) {
        QStringList items;
        for (int v : values) items << text(v);
        return items.join(QStringLiteral(" / "));
    };
    if (rates.size() > 1)
        parts << QStringLiteral("サンプリング周波数 ") % joined(rates, [](int r) -> QString { return khz(r) % QStringLiteral(" kHz"); });
    if (depths.size() > 1)
        parts << QStringLiteral("ビット深度 ") % joined(depths, [](int b) -> QString { return QString::number(b) % QStringLiteral(" bit"); });
    if (channels.size() > 1)
        parts << QStringLiteral("チャンネル数 ") % joined(channels, [](int c) -> QString { return QString::number(c); });
    if (!parts.isEmpty()) {
        add(W, QStringLiteral("F10"), QStringLiteral("形式が混在しています（") % label % QStringLiteral("）"),
            parts.join(QStringLiteral("、")) % QStringLiteral("。書き出し設定の取り違えの疑いがあります。"),
            QStringLiteral("同じ設定で書き出し直してください。"), dir.dir_rel);
    }

    // A folder mixing mono and stereo gets this finding as well as F10. The title gives the full
    // count even when the list of names is cut.
    std::vector<const AudioFile*> mono;
    for (const AudioFile* f : probed)
        if (f->channels() == 1) mono.push_back(f);
    if (!mono.empty()) {
        QStringList shown;
        for (std::size_t i = 0; i < mono.size() && i < MONO_LIST_LEN; ++i) shown << mono[i]->name();
        add(I, QStringLiteral("F11"),
            QStringLiteral("モノラルの音声が ") % QString::number(mono.size()) % QStringLiteral(" 個（") % label % QStringLiteral("）"),
            QStringLiteral("バイノーラル作品なら書き出し設定の誤りの疑いがあります：") % shown.join(QStringLiteral("、")) %
                (mono.size() > MONO_LIST_LEN ? QStringLiteral("…") : QString()),
            QStringLiteral("意図したものなら問題ありません。"), mono.front()->rel);
    }

    std::size_t with_track = 0;
    for (const AudioFile* f : probed)
        if (!tag(*f, QStringLiteral("track")).isEmpty()) ++with_track;
    // Only a partial set is reported: if all files carry the tag or none does, the folder is
    // consistent.
    if (with_track > 0 && with_track < probed.size()) {
        add(I, QStringLiteral("F12"), QStringLiteral("トラック番号のタグが一部だけ入っています（") % label % QStringLiteral("）"), {},
            TAG_FIX, dir.dir_rel);
    }

    std::set<std::u32string> albums;
    for (const AudioFile* f : probed) {
        // Surrounding space is trimmed before comparing, and files without an album are left out,
        // so a missing tag does not count as a second album name.
        const QString album = trim_name_space(tag(*f, QStringLiteral("album")));
        if (!album.isEmpty()) albums.insert(code_points(album));
    }
    if (albums.size() >= 2) {
        QStringList items;
        for (const auto& a : albums) items << from_code_points(a);
        add(I, QStringLiteral("F12"), QStringLiteral("アルバム名のタグが食い違っています（") % label % QStringLiteral("）"),
            items.join(QStringLiteral(" / ")), TAG_FIX, dir.dir_rel);
    }
}

}  // namespace

void file_checks(const Work& work, const Thresholds& t, Adder& add) {
    stage_files(work, t, add);
    stage_folders_and_junk(work, add);
    stage_names(work, add);
    stage_path_length(work, t, add);
    // The folder list is built once for both loops. The identical-file stage runs between them,
    // which keeps the findings in rule order: F6, F9, then F10 to F12.
    const std::vector<VersionDir> dirs = work.dirs();
    for (const VersionDir& d : dirs) numbering_of_folder(d, add);
    stage_identical(work, add);
    for (const VersionDir& d : dirs) formats_of_folder(d, add);
}

}  // namespace sonaro::checks
