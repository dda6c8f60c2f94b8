/*
 * Turns a work, its audio files and their measurements into JSON objects. work_json calls
 * audio_file_json for each audio file, which calls track_stats_json when there are measurements,
 * and the `blocks` flag travels down that path unchanged. Measured values pass through
 * json_number, so one that is missing or not finite becomes null. Lists keep the order of their
 * source, and an empty one is written as an empty array.
 */
#include "json_output.h"

#include <cmath>

namespace sonaro::cli {

// JSON has no notation for NaN or infinity. A level of minus infinity, as the logarithm of zero
// gives, therefore comes out as null, while -14.5 stays a number.
Json json_number(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }
// An absent value and one that is not finite both end as null, so a reader of the JSON cannot tell
// them apart.
Json json_number(const std::optional<double>& d) { return d ? json_number(*d) : Json(nullptr); }

namespace {

Json num(double d) { return json_number(d); }
Json num(const std::optional<double>& d) { return json_number(d); }

template <class T>
Json nums(const std::vector<T>& v) {
    // A value that is not finite becomes null in its place instead of being dropped, so positions
    // still match the source: -3 and minus infinity give [-3, null]. The cast to double lets one
    // template serve vectors of different number types.
    Json::Array a;
    a.reserve(v.size());
    for (T x : v) a.push_back(num(static_cast<double>(x)));
    return Json(std::move(a));
}

Json strings(const QStringList& l) {
    Json::Array a;
    for (const QString& s : l) a.emplace_back(s);
    return Json(std::move(a));
}

Json runs_json(const std::vector<ClipRun>& runs) {
    Json::Array a;
    for (const ClipRun& r : runs) {
        Json run = Json::object();
        // Only the start goes through num() and can become null; length and channel are written as
        // they are.
        run.set(QStringLiteral("start"), num(r.start));
        run.set(QStringLiteral("length"), Json(r.length));
        run.set(QStringLiteral("channel"), Json(r.channel));
        a.push_back(std::move(run));
    }
    return Json(std::move(a));
}

Json steps_json(const std::vector<Step>& steps) {
    Json::Array a;
    for (const Step& r : steps) {
        Json step = Json::object();
        // Time and level can each be null on their own, and the step still stays in the list.
        step.set(QStringLiteral("time"), num(r.time));
        step.set(QStringLiteral("db"), num(r.db));
        step.set(QStringLiteral("channel"), Json(r.channel));
        a.push_back(std::move(step));
    }
    return Json(std::move(a));
}

}  // namespace

// Every key but block_db is written on each call, with null for a value that is missing, so
// scripts can rely on the keys being there.
Json track_stats_json(const TrackStats& s, bool blocks) {
    Json o = Json::object();
    o.set(QStringLiteral("duration"), num(s.duration));
    o.set(QStringLiteral("sample_rate"), Json(s.sample_rate));
    o.set(QStringLiteral("channels"), Json(s.channels));
    o.set(QStringLiteral("lufs"), num(s.lufs));
    o.set(QStringLiteral("true_peak"), num(s.true_peak));
    o.set(QStringLiteral("ch_rms_db"), nums(s.ch_rms_db));
    o.set(QStringLiteral("ch_peak_db"), nums(s.ch_peak_db));
    o.set(QStringLiteral("corr"), num(s.corr));
    o.set(QStringLiteral("dc"), nums(s.dc));
    o.set(QStringLiteral("head_db"), num(s.head_db));
    o.set(QStringLiteral("tail_db"), num(s.tail_db));
    o.set(QStringLiteral("low_fold_db"), num(s.low_fold_db));
    o.set(QStringLiteral("head_step_db"), num(s.head_step_db));
    o.set(QStringLiteral("tail_step_db"), num(s.tail_step_db));
    // An hour holds 36,000 levels: only on request.
    o.set(QStringLiteral("block_db_count"), Json(static_cast<std::int64_t>(s.block_db.size())));
    // block_db_count above is written either way, so a reader can see how many levels there are
    // without asking for them. At 36,000 an hour that is ten for each second of audio.
    if (blocks) o.set(QStringLiteral("block_db"), nums(s.block_db));
    o.set(QStringLiteral("clip_runs"), runs_json(s.clip_runs));
    o.set(QStringLiteral("clip_runs_truncated"), Json(s.clip_runs_truncated));
    o.set(QStringLiteral("flat_runs"), runs_json(s.flat_runs));
    o.set(QStringLiteral("flat_runs_truncated"), Json(s.flat_runs_truncated));
    o.set(QStringLiteral("steps"), steps_json(s.steps));
    o.set(QStringLiteral("steps_truncated"), Json(s.steps_truncated));
    o.set(QStringLiteral("flat_db"), num(s.flat_db));
    o.set(QStringLiteral("hum_50_db"), num(s.hum_50_db));
    o.set(QStringLiteral("hum_60_db"), num(s.hum_60_db));
    o.set(QStringLiteral("hum_freq"), Json(s.hum_freq));
    o.set(QStringLiteral("decode_errors"), Json(s.decode_errors));
    o.set(QStringLiteral("truncated"), Json(s.truncated));
    o.set(QStringLiteral("nonfinite"), Json(s.nonfinite));
    return o;
}

Json audio_file_json(const AudioFile& a, bool blocks) {
    Json o = Json::object();
    o.set(QStringLiteral("rel"), Json(a.rel));
    // The size is cast to a signed 64-bit integer, so it goes out as a whole number and not
    // through the floating-point path.
    o.set(QStringLiteral("size"), Json(static_cast<std::int64_t>(a.size)));
    o.set(QStringLiteral("error"), Json(a.error));
    o.set(QStringLiteral("sha1"), Json(a.sha1));
    o.set(QStringLiteral("codec"), Json(a.codec()));
    o.set(QStringLiteral("sample_rate"), Json(a.sample_rate()));
    o.set(QStringLiteral("channels"), Json(a.channels()));
    o.set(QStringLiteral("bits"), Json(a.bits()));
    o.set(QStringLiteral("duration"), num(a.duration()));
    o.set(QStringLiteral("format_label"), Json(a.format_label()));
    // The key is present even without measurements; null then marks a file that has none, and the
    // optional is read only after this test.
    o.set(QStringLiteral("stats"), a.stats ? track_stats_json(*a.stats, blocks) : Json(nullptr));
    return o;
}

Json work_json(const Work& w, bool blocks) {
    Json o = Json::object();
    o.set(QStringLiteral("path"), Json(w.path));
    o.set(QStringLiteral("name"), Json(w.name));
    o.set(QStringLiteral("analyzed"), Json(w.analyzed));
    o.set(QStringLiteral("unreadable"), strings(w.unreadable));
    o.set(QStringLiteral("empty_dirs"), strings(w.empty_dirs));
    // Files that are not audio get a short record of their own, with no measurements.
    Json::Array others;
    for (const OtherFile& f : w.others) {
        Json e = Json::object();
        e.set(QStringLiteral("rel"), Json(f.rel));
        e.set(QStringLiteral("size"), Json(static_cast<std::int64_t>(f.size)));
        e.set(QStringLiteral("junk"), Json(f.junk));
        e.set(QStringLiteral("is_dir"), Json(f.is_dir));
        others.push_back(std::move(e));
    }
    o.set(QStringLiteral("others"), Json(std::move(others)));
    Json::Array audio;
    // Files without measurements are listed too, so the array has one entry for each audio file of
    // the work.
    for (const AudioFile& a : w.audio) audio.push_back(audio_file_json(a, blocks));
    o.set(QStringLiteral("audio"), Json(std::move(audio)));
    return o;
}

}  // namespace sonaro::cli
