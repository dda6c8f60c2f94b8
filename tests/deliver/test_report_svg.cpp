// The level pictures of the check report, read back with Python's XML
// parser: each picture is well-formed SVG that loads nothing, its marks sit
// at the finding times, hostile names are escaped, and a long track stays
// small. The report before the pictures is the report without them.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "checks/findings.h"
#include "checks/run_checks.h"
#include "report.h"
#include "report_svg.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// Pulls every figure out of the report and parses its SVG with
// xml.etree; prints what the checks need as JSON.
const char* const READER = R"PY(
import json, re, sys, html
import xml.etree.ElementTree as ET
text = open(sys.argv[1], encoding="utf-8").read()
out = []
for m in re.finditer(r'<figure[^>]*>(?:<figcaption class="path">(.*?)</figcaption>)?(<svg.*?</svg>)</figure>', text, re.S):
    svg = m.group(2)
    root = ET.fromstring(svg)
    tags, attrs = set(), set()
    for e in root.iter():
        tags.add(e.tag)
        attrs.update(e.attrib.keys())
    plots = [[float(r.get(k)) for k in ("x", "y", "width", "height")] for r in root.iter("rect") if r.get("class") == "plot"]
    marks = []
    for g in root.iter("g"):
        if "mark" not in (g.get("class") or "").split():
            continue
        paths = g.findall("path")
        marks.append({"class": g.get("class"), "d": paths[0].get("d"), "title": g.findtext("title"),
                      "stroke": g.get("stroke")})
    dots = [{"cy": float(c.get("cy")), "fill": c.get("fill"), "title": c.findtext("title")}
            for c in root.iter("circle")]
    out.append({"caption": html.unescape(m.group(1)) if m.group(1) is not None else None,
                "bytes": len(svg.encode("utf-8")), "label": root.get("aria-label"),
                "tags": sorted(tags), "attrs": sorted(attrs), "plots": plots, "marks": marks, "dots": dots})
json.dump(out, sys.stdout)
)PY";

QJsonArray read_figures(const QString& html) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u("r.html"));
    write_file(path, html.toUtf8());
    QProcess py;
    py.start(u("python3"), {u("-c"), QString::fromUtf8(READER), path});
    EXPECT_TRUE(py.waitForFinished(60000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(py.readAllStandardOutput()).array();
}

using test::spans;

AudioFile measured(const QString& rel, std::vector<float> blocks, double lufs) {
    AudioFile f = test::measured_track(rel, std::move(blocks), lufs, lufs + 12.0);
    f.path = u("/works/w/") + rel;
    return f;
}

// Speech-like levels: every block differs from its neighbours.
std::vector<float> speech(int blocks) {
    std::vector<float> out(static_cast<std::size_t>(blocks));
    unsigned x = 12345;
    for (float& v : out) {
        x = x * 1103515245u + 12345u;
        v = -55.0f + static_cast<float>((x >> 16) % 450) / 10.0f;
    }
    return out;
}

const QDateTime WHEN(QDate(2024, 3, 5), QTime(7, 8, 59));
const QString TAIL = u("</main>\n</body>\n</html>\n");

}  // namespace

TEST(ReportPictures, MarksSitAtTheFindingTimes) {
    ProgramDirScope no_logo;
    const QString hostile = u("01_<b>&'clip'\".wav");
    // Head silence (A7 at 0:00), a clip run (A1), an abrupt end (A9 at
    // the end), inner silence (A8); and an hour of speech.
    AudioFile a = measured(hostile, spans({{120, -200.0f}, {300, -20.0f}, {170, -75.0f}, {400, -18.0f}}), -20.0);
    a.stats->clip_runs = {{30.0, 10, 0}, {31.0, 12, 1}};
    a.stats->tail_step_db = -3.0;
    AudioFile b = measured(u("02_長い.wav"), speech(36000), -21.0);
    AudioFile broken;
    broken.rel = u("03_壊れ.mp3");
    broken.path = u("/works/w/03_壊れ.mp3");
    broken.error = u("読めません");
    Work w;
    w.path = u("/works/w");
    w.name = u("w");
    w.analyzed = true;
    w.audio = {a, b, broken};
    Settings settings;
    std::vector<Finding> findings = checks::run(w, settings);
    // An ignored finding keeps its mark, in grey.
    for (Finding& f : findings)
        if (f.code == u("A9")) f.ignored = true;
    checks::sort_findings(findings);

    const QString plain = report::detail::build_at(w, findings, u("標準"), WHEN);
    const QString html = report::detail::build_at(w, findings, u("標準"), WHEN, &settings.thresholds);
    // Everything before the pictures is the report without them.
    ASSERT_TRUE(plain.endsWith(TAIL));
    EXPECT_TRUE(html.startsWith(plain.left(plain.size() - TAIL.size())));
    EXPECT_TRUE(html.endsWith(TAIL));
    const qsizetype levels = html.indexOf(u("<h2>レベルの推移</h2>"));
    EXPECT_GT(levels, html.indexOf(u("<h2>トラック</h2>")));
    EXPECT_GT(html.indexOf(u("<h2>トラックごとのラウドネス</h2>")), levels);
    EXPECT_FALSE(html.contains(u("<b>&'clip'")));  // the name is escaped everywhere

    const QJsonArray figures = read_figures(html);
    ASSERT_EQ(figures.size(), 3);  // two measured tracks and the work
    const QStringList allowed_tags = {u("svg"), u("rect"), u("g"), u("path"), u("text"), u("title"), u("circle")};
    for (const QJsonValue v : figures) {
        const QJsonObject fig = v.toObject();
        for (const QJsonValue t : fig.value(u("tags")).toArray())
            EXPECT_TRUE(allowed_tags.contains(t.toString())) << t.toString().toStdString();
        for (const QJsonValue at : fig.value(u("attrs")).toArray()) {
            const QString name = at.toString();
            EXPECT_FALSE(name.contains(u("href")) || name.startsWith(u("on")) || name == u("style"))
                << name.toStdString();
        }
    }

    for (int k = 0; k < 2; ++k) {
        const AudioFile& file = w.audio[static_cast<std::size_t>(k)];
        SCOPED_TRACE(file.rel.toStdString());
        const QJsonObject fig = figures[k].toObject();
        EXPECT_EQ(fig.value(u("caption")).toString(), file.rel);
        EXPECT_EQ(fig.value(u("label")).toString(), file.rel + u(" のレベルの推移"));
        // A few kilobytes, also for an hour of speech.
        EXPECT_LT(fig.value(u("bytes")).toInt(), 6000);

        const QJsonArray plot = fig.value(u("plots")).toArray()[0].toArray();
        const double px = plot[0].toDouble(), pw = plot[2].toDouble();
        std::vector<const Finding*> timed;
        for (const Finding& f : findings)
            if (f.rel == file.rel && f.time) timed.push_back(&f);
        const QJsonArray marks = fig.value(u("marks")).toArray();
        ASSERT_EQ(marks.size(), static_cast<qsizetype>(timed.size()));
        if (k == 0) {
            ASSERT_GE(timed.size(), 4u);  // A7, A1, A8, A9
        }
        // Each mark, read from its coordinates, is one finding's time and
        // severity (within a twentieth of a unit of the drawing).
        std::vector<bool> used(timed.size(), false);
        for (const QJsonValue mv : marks) {
            const QJsonObject m = mv.toObject();
            static const QRegularExpression head(u("^M([0-9.]+) "));
            const auto hit = head.match(m.value(u("d")).toString());
            ASSERT_TRUE(hit.hasMatch()) << m.value(u("d")).toString().toStdString();
            const double t = (hit.captured(1).toDouble() - px) / pw * file.stats->duration;
            bool found = false;
            for (std::size_t i = 0; i < timed.size() && !found; ++i) {
                const Finding& f = *timed[i];
                if (used[i] || std::abs(t - *f.time) > 0.06 / pw * file.stats->duration + 1e-9) continue;
                const QStringList cls = m.value(u("class")).toString().split(u' ');
                if (!cls.contains(f.sev) || cls.contains(u("ignored")) != f.ignored) continue;
                EXPECT_TRUE(m.value(u("title")).toString().startsWith(checks::fmt_time(f.time) + u(" ") + f.code + u(" ")));
                EXPECT_EQ(m.value(u("stroke")).toString(), f.ignored ? u("#9e9e9e") : f.sev == u("E") ? u("#c62828")
                                                                      : f.sev == u("W")   ? u("#b26a00")
                                                                                          : u("#3f51b5"));
                used[i] = found = true;
            }
            EXPECT_TRUE(found) << "mark at " << t;
        }
    }

    // The work: one dot per track with a loudness, the louder one higher.
    const QJsonObject work = figures[2].toObject();
    EXPECT_TRUE(work.value(u("caption")).isNull());
    const QJsonArray dots = work.value(u("dots")).toArray();
    ASSERT_EQ(dots.size(), 2);
    EXPECT_LT(dots[0].toObject().value(u("cy")).toDouble(), dots[1].toObject().value(u("cy")).toDouble());
    EXPECT_TRUE(dots[0].toObject().value(u("title")).toString().startsWith(u("1 ") + hostile));
    EXPECT_EQ(work.value(u("plots")).toArray().size(), 2);  // loudness and true peak
}

TEST(ReportPictures, NoMeasuredTrackNoPictures) {
    ProgramDirScope no_logo;
    AudioFile broken;
    broken.rel = u("a.mp3");
    broken.error = u("読めません");
    Work w;
    w.name = u("w");
    w.audio = {broken};
    const Thresholds t;
    EXPECT_EQ(report::detail::build_at(w, {}, {}, WHEN, &t), report::detail::build_at(w, {}, {}, WHEN));
    EXPECT_TRUE(report::picture_sections(Work{}, {}, t).isEmpty());
}

TEST(ReportPictures, TwoHundredTracksStayCompact) {
    ProgramDirScope no_logo;
    Work w;
    w.name = u("w");
    for (int i = 0; i < 200; ++i) w.audio.push_back(measured(u("%1.wav").arg(i, 3, 10, QLatin1Char('0')), speech(6000), -20.0 - i % 7));
    Settings s;
    const std::vector<Finding> findings = checks::run(w, s);
    const QString html = report::detail::build_at(w, findings, {}, WHEN, &s.thresholds);
    EXPECT_LT(html.toUtf8().size(), 3 * 1024 * 1024);
    const QJsonArray figures = read_figures(html);
    ASSERT_EQ(figures.size(), 201);
    EXPECT_EQ(figures[200].toObject().value(u("dots")).toArray().size(), 200);
}
