// The check report, read back with Python's own HTML parser: structure,
// cell texts, escaping of hostile names, the logo, and a save that never
// leaves half a report where a good one was.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

#include "analysis/analyze_work.h"
#include "base/errors.h"
#include "checks/findings.h"
#include "checks/run_checks.h"
#include "html_escape.h"
#include "model/scan.h"
#include "report.h"
#include "settings/settings.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to be in QString's namespace.
// These macros open that namespace when Qt was built with one and expand to nothing otherwise.
QT_BEGIN_NAMESPACE
// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace sonaro;
using namespace sonaro::test;

namespace {

// Shortens the many literals below and reads them as UTF-8, which the Japanese texts need.
QString u(const char* s) { return QString::fromUtf8(s); }

// The level of a channel that is entirely silent, as opposed to a level that was not measured.
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

// A strict tree builder over html.parser: every element but the void ones
// must be closed by its own end tag, the bytes must be UTF-8. Prints the
// tree as JSON: elements {"t", "a", "c"}, text nodes as strings.
const char* const PARSER = R"PY(
import json, sys
from html.parser import HTMLParser
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}
class Tree(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.doctype = None
        self.root = {"t": "#root", "a": [], "c": []}
        self.stack = [self.root]
    def handle_decl(self, decl):
        self.doctype = decl
    def handle_starttag(self, tag, attrs):
        node = {"t": tag, "a": [[k, v] for k, v in attrs], "c": []}
        self.stack[-1]["c"].append(node)
        if tag not in VOID:
            self.stack.append(node)
    def handle_startendtag(self, tag, attrs):
        self.stack[-1]["c"].append({"t": tag, "a": [[k, v] for k, v in attrs], "c": []})
    def handle_endtag(self, tag):
        if len(self.stack) < 2 or self.stack[-1]["t"] != tag:
            raise SystemExit("end tag </%s> does not close <%s>" % (tag, self.stack[-1]["t"]))
        self.stack.pop()
    def handle_data(self, data):
        self.stack[-1]["c"].append(data)
    def handle_comment(self, data):
        raise SystemExit("comment in the report")
    def handle_pi(self, data):
        raise SystemExit("processing instruction in the report")
# A browser reads CR LF and a lone CR as one line break.
data = open(sys.argv[1], "rb").read().decode("utf-8").replace("\r\n", "\n").replace("\r", "\n")
p = Tree()
p.feed(data)
p.close()
if len(p.stack) != 1:
    raise SystemExit("unclosed <%s>" % p.stack[-1]["t"])
json.dump({"doctype": p.doctype, "root": p.root}, sys.stdout, ensure_ascii=True)
)PY";

// One element or one piece of text from the parsed report. A node owns its children by value, so
// the pointers handed out by the methods below stay valid as long as the tree they came from is
// alive and unchanged.
struct Node {
    QString tag;  // empty for a text node
    QString text;
    std::vector<std::pair<QString, QString>> attrs;
    std::vector<Node> children;

    bool is_text() const { return tag.isEmpty(); }
    // Returns the first match, or nothing when the attribute is missing. Unlike cls, it keeps a
    // missing attribute apart from an empty one.
    std::optional<QString> attr(const QString& name) const {
        for (const auto& [k, v] : attrs)
            if (k == name) return v;
        return std::nullopt;
    }
    QString cls() const { return attr(QStringLiteral("class")).value_or(QString()); }
    // Joins the text of all descendants without adding anything between them. A card with a number
    // and a label therefore reads as one string, such as "6音声ファイル".
    QString all_text() const {
        if (is_text()) return text;
        QString s;
        for (const Node& c : children) s += c.all_text();
        return s;
    }
    // Direct child elements only. Text between them is skipped, so white space in the markup does
    // not shift the indexes.
    std::vector<const Node*> elements() const {
        std::vector<const Node*> out;
        for (const Node& c : children)
            if (!c.is_text()) out.push_back(&c);
        return out;
    }
    // Every element below, in document order.
    void walk(std::vector<const Node*>& out) const {
        // Each element is added before its descendants, which gives document order. The node that
        // walk is called on is not included.
        for (const Node& c : children) {
            if (c.is_text()) continue;
            out.push_back(&c);
            c.walk(out);
        }
    }
    // Searches at any depth below this node, but not the node itself. Called on a row with "th",
    // it tells whether the row has a header cell anywhere.
    std::vector<const Node*> find(const QString& t) const {
        std::vector<const Node*> all, out;
        walk(all);
        for (const Node* n : all)
            if (n->tag == t) out.push_back(n);
        return out;
    }
};

// Turns the parser's JSON into nodes: a string becomes a text node, an object becomes an element
// with its children converted recursively.
Node to_node(const QJsonValue& v) {
    Node n;
    if (v.isString()) {
        n.text = v.toString();
        return n;
    }
    const QJsonObject o = v.toObject();
    n.tag = o.value(QStringLiteral("t")).toString();
    for (const QJsonValue a : o.value(QStringLiteral("a")).toArray()) {
        const QJsonArray kv = a.toArray();
        // Attributes arrive as pairs in their written order, which the logo test relies on. One
        // without a value comes as null and becomes an empty string.
        n.attrs.emplace_back(kv.at(0).toString(), kv.at(1).isNull() ? QString() : kv.at(1).toString());
    }
    for (const QJsonValue c : o.value(QStringLiteral("c")).toArray()) n.children.push_back(to_node(c));
    return n;
}

// The parsed document. Results of only and find refer into root, so a Parsed has to outlive them;
// the tests keep it in a local variable for that reason.
struct Parsed {
    QString doctype;
    Node root;
    // Expects exactly one element of the given kind. If there is none, it records the failure and
    // returns a static empty node, so the caller still holds a valid reference and the test can go
    // on. If there are several, the first one is returned.
    const Node& only(const QString& tag) const {
        static const Node none;
        const auto all = root.find(tag);
        EXPECT_EQ(all.size(), 1u) << tag.toStdString();
        return all.empty() ? none : *all.front();
    }
};

// Runs the independent parser over a report file.
Parsed parse_file(const QString& path) {
    // The script is passed with -c, so the report's path arrives as its first argument. A
    // structural fault makes the script exit with a message on standard error, and the exit code
    // check below prints it.
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(PARSER), path});
    EXPECT_TRUE(py.waitForFinished(60000));
    const QByteArray out = py.readAllStandardOutput();
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    QJsonParseError err;
    // If the output is not JSON, the document stays empty and so does the resulting tree. The
    // failure is recorded here and later lookups find nothing.
    const QJsonDocument doc = QJsonDocument::fromJson(out, &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << out.left(200).toStdString();
    Parsed p;
    p.doctype = doc.object().value(QStringLiteral("doctype")).toString();
    p.root = to_node(doc.object().value(QStringLiteral("root")));
    return p;
}

Parsed parse_text(const QString& html) {
    // Goes through the report's own encoder, so the parser sees the bytes that a saved file would
    // have. The temporary folder can go on return, because the parsed tree holds copies of all its
    // texts.
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("r.html"));
    write_file(path, report::detail::encode(html));
    return parse_file(path);
}

// Data rows of a table: the rows without header cells.
std::vector<const Node*> data_rows(const Node& table) {
    // A row counts as data when it has no header cell. The header row of each table is dropped
    // this way without relying on its position.
    std::vector<const Node*> out;
    for (const Node* tr : table.find(QStringLiteral("tr")))
        if (tr->find(QStringLiteral("th")).empty()) out.push_back(tr);
    return out;
}

// One text per direct child of the row, so an empty cell still takes its place and column indexes
// stay fixed.
QStringList cell_texts(const Node& tr) {
    QStringList out;
    for (const Node* td : tr.elements()) out << td->all_text();
    return out;
}

QStringList headings(const Parsed& p) {
    QStringList out;
    // Walks all elements once instead of searching for each heading level, as two searches would
    // list the h1 and h2 headings apart and lose their order in the document.
    std::vector<const Node*> all;
    p.root.walk(all);
    for (const Node* n : all)
        if (n->tag == QLatin1String("h1") || n->tag == QLatin1String("h2"))
            out << n->tag + QLatin1Char(':') + n->all_text().trimmed();  // the logo brings white space
    return out;
}

// The tables in document order: findings, tracks, and the ignored ones.
std::vector<const Node*> tables(const Parsed& p) { return p.root.find(QStringLiteral("table")); }

// Nothing in the document may make a browser fetch anything.
void expect_self_contained(const Parsed& p) {
    std::vector<const Node*> all;
    p.root.walk(all);
    // The names are in lower case because Python's parser lowers tag and attribute names,
    // including mixed-case ones from the SVG logo.
    const QStringList banned_tags = {u("script"), u("link"),  u("img"),  u("iframe"),       u("object"),
                                     u("embed"),  u("image"), u("use"),  u("audio"),        u("video"),
                                     u("source"), u("base"),  u("form"), u("foreignobject")};
    const QStringList banned_attrs = {u("src"),        u("srcset"), u("href"),   u("xlink:href"), u("action"),
                                      u("formaction"), u("data"),   u("poster"), u("background")};
    for (const Node* n : all) {
        EXPECT_FALSE(banned_tags.contains(n->tag)) << n->tag.toStdString();
        for (const auto& [k, v] : n->attrs) {
            EXPECT_FALSE(banned_attrs.contains(k)) << n->tag.toStdString() << " " << k.toStdString();
            // Event handler attributes begin with "on", so the prefix rejects them without a list
            // of names.
            EXPECT_FALSE(k.startsWith(QLatin1String("on"))) << k.toStdString();
            EXPECT_FALSE(v.contains(QLatin1String("url("), Qt::CaseInsensitive)) << v.toStdString();
        }
    }
    // Style text is not an attribute value and needs its own look. The call to only also requires
    // that the report has exactly one style element.
    const QString css = p.only(u("style")).all_text();
    EXPECT_FALSE(css.contains(QLatin1String("url("), Qt::CaseInsensitive));
    EXPECT_FALSE(css.contains(QLatin1String("@import"), Qt::CaseInsensitive));
}

// A finding whose texts follow from its code: "A12" gets the title "A12の題", which a later check
// looks for. An empty rel stands for the whole work. Passing an empty fix gives a finding without
// a fix line.
Finding finding(const char* sev, const char* code, const QString& rel, std::optional<double> time = std::nullopt,
                bool ignored = false, const QString& fix = u("直す")) {
    Finding f;
    f.sev = QString::fromLatin1(sev);
    f.code = QString::fromLatin1(code);
    f.title = f.code + u("の題");
    f.detail = f.code + u("の詳細");
    f.fix = fix;
    f.rel = rel;
    f.time = time;
    f.ignored = ignored;
    return f;
}

// A track with invented results, for reports that need no audio. The true peak is set 10 dB above
// the loudness, so -20 LUFS shows a peak of -10. Without a loudness there is no peak either, which
// is how a silent track looks.
AudioFile measured(const QString& rel, int channels, std::optional<double> lufs, std::vector<double> rms,
                   double seconds = 30.0) {
    AudioFile f;
    f.rel = rel;
    f.path = u("/works/w/") + rel;
    Json stream = Json::object();
    stream.set(QStringLiteral("codec_name"), "pcm_s16le");
    stream.set(QStringLiteral("sample_rate"), "48000");
    stream.set(QStringLiteral("channels"), channels);
    stream.set(QStringLiteral("bits_per_raw_sample"), "16");
    // The probed length stays at 30 s whatever seconds says. Tests that need a short track change
    // just the measured duration.
    stream.set(QStringLiteral("duration"), "30.0");
    f.probe = Probe{Json::object(), stream};
    TrackStats s;
    s.duration = seconds;
    s.sample_rate = 48000;
    s.channels = channels;
    s.lufs = lufs;
    s.true_peak = lufs ? std::optional<double>(*lufs + 10.0) : std::nullopt;
    s.ch_rms_db = std::move(rms);
    f.stats = std::move(s);
    return f;
}

// A file that could not be read: it has an error text but neither probe nor measurement, so its
// row has nothing to show for length and levels.
AudioFile unprobed(const QString& rel) {
    AudioFile f;
    f.rel = rel;
    f.path = u("/works/w/") + rel;
    f.error = u("読めません");
    return f;
}

// Marked as analyzed so that the report treats the tracks as done. The folder is a made-up path.
Work memory_work(std::vector<AudioFile> audio) {
    Work w;
    w.path = u("/works/w");
    w.name = u("w");
    w.analyzed = true;
    w.audio = std::move(audio);
    return w;
}

// The 59 seconds are deliberate input: the heading must show 07:08, and rounding to the nearest
// minute would give 07:09.
const QDateTime WHEN(QDate(2024, 3, 5), QTime(7, 8, 59));

// A program folder with the real logo beside the "program".
struct LogoScope {
    // Stands in for the program's folder while the scope lives, and the report looks there for its
    // logo. EXPECT is used in the constructor because GoogleTest's ASSERT macros return a
    // value-less result and cannot be used there.
    ProgramDirScope dir;
    LogoScope() {
        const QString src = program_bin_dir() + u("/symbol.svg");
        EXPECT_TRUE(QFile::exists(src)) << src.toStdString();
        QFile::copy(src, dir.path() + u("/symbol.svg"));
    }
};

}  // namespace

// The last case shows that text is escaped without regard to what it already contains: an
// ampersand that begins an entity is replaced like any other, so a name is displayed exactly as it
// was written.
TEST(Report, EscapeTable) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain 作品", "plain 作品"},
        {"a&b", "a&amp;b"},
        {"<script>", "&lt;script&gt;"},
        {"\"q\"", "&quot;q&quot;"},
        {"it's", "it&#x27;s"},
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& c : cases) EXPECT_EQ(deliver::html_escape(u(c.in)), u(c.out)) << c.in;
}

// The text is the left level minus the right one with an explicit sign: -20.0 less -21.5 gives
// +1.5, and -12.0 less -0.04 is -11.96, shown as -12.0. It is empty unless the track has two
// channels and a usable level for both, so mono, six-channel and half-silent tracks show nothing.
TEST(Report, LeftMinusRightTable) {
    const struct {
        int channels;
        std::vector<double> rms;
        const char* text;
    } cases[] = {
        {2, {-20.0, -21.5}, "+1.5"},
        {2, {-20.3, -20.0}, "-0.3"},
        {2, {-20.03, -20.0}, "-0.0"},  // the sign of the difference survives rounding
        {2, {-20.0, -20.0}, "+0.0"},
        {2, {-12.0, -0.04}, "-12.0"},
        {1, {-20.0}, ""},
        {2, {-20.0}, ""},
        {2, {-20.0, NEG_INF}, ""},
        {2, {-20.0, -1000.0}, ""},  // a silent channel stored as a huge negative level
        {2, {-20.0, std::nan("")}, ""},
        {6, {-20, -20, -20, -20, -20, -20}, ""},
    };
    for (const auto& c : cases) {
        TrackStats s;
        s.channels = c.channels;
        s.ch_rms_db = c.rms;
        EXPECT_EQ(report::detail::lr_text(s), u(c.text)) << c.text;
    }
}

// A real work with planted problems, scanned, measured and checked, whose
// folder and file names are hostile to HTML.
TEST(Report, RealWorkStructureAndHostileNames) {
    // Declared first so that the logo is in place when the report is built, and so that it stays
    // there until the test ends.
    LogoScope logo;
    QTemporaryDir tmp;
    // No "/" in a folder name, so no closing tag; the opening one is enough.
    const QString work_name = u("声<script>alert('x')& \"作品\"");
    const QString root = tmp.filePath(work_name);
    const int rate = 48000;
    // The same sine goes to both channels, which is why the L−R cell must later read +0.0. At 12 s
    // the track also gives the length 0:12.
    write_wav(root + u("/01_clean.wav"), rate, 2, rate * 12, sine(0.1, 440, rate));
    const QString hostile = u("02_<b>&'clip'\".wav");
    // Flips between full positive and negative scale every 40 frames, a 600 Hz square wave at the
    // limit, so that the checks have something to report for the file with the hostile name.
    write_wav(root + u("/") + hostile, rate, 2, rate * 12, [](long long i, int) { return (i / 40) % 2 ? 1.0 : -1.0; });
    write_wav(root + u("/03_silent.wav"), rate, 2, rate * 2, [](long long, int) { return 0.0; });
    write_wav(root + u("/04_mono.wav"), rate, 1, rate * 2, sine(0.1, 440, rate));
    write_wav(root + u("/05_left_only.wav"), rate, 2, rate * 2,
              [](long long i, int ch) { return ch == 0 ? 0.1 * std::sin(i * 0.05) : 0.0; });
    write_file(root + u("/06_broken.wav"), "not audio at all");
    // Taken once all the files are written. The comparison after saving covers scanning,
    // analyzing, checking and the save together: none of them may change the work's folder.
    const QStringList before = tree_snapshot(root);

    Work work = scan::scan(root);
    ASSERT_EQ(work.audio.size(), 6u);
    analyze::analyze_work(work, 2);
    Settings settings;
    std::vector<Finding> findings = checks::run(work, settings);
    ASSERT_GE(findings.size(), 3u);
    // Ignore one finding of the clipped file so that both sections appear.
    const auto clip_finding =
        std::find_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.rel == hostile; });
    ASSERT_NE(clip_finding, findings.end());
    // Ignored findings are stored under the work's key by the finding's own key. The key is known
    // only after a first run, and the second run is what marks the finding as ignored.
    settings.ignored.set(checks::work_key(work), {clip_finding->key()});
    findings = checks::run(work, settings);

    const QString out = tmp.filePath(u("report.html"));
    // The preset's name holds the same kinds of special characters as the file names, as it too
    // ends up in the heading.
    report::save(out, files::Replace::Allowed, work, findings, u("<配信>&'"));
    EXPECT_EQ(tree_snapshot(root), before);

    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_TRUE(bytes.startsWith("<!doctype html>\r\n"));  // no byte-order mark either
    // Equal counts in both directions mean that each line feed follows a carriage return and each
    // carriage return precedes a line feed. One count alone would let a stray carriage return
    // through.
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));
    EXPECT_EQ(bytes.count('\r'), bytes.count("\r\n"));
    // Decoding replaces bad bytes without failing, so hasError has to be asked afterwards to learn
    // whether the file was proper UTF-8.
    QStringDecoder strict(QStringConverter::Utf8);
    const QString text = strict(bytes);
    EXPECT_FALSE(strict.hasError());
    // The work's name contains this text, so finding it in the raw file would mean that it was
    // written unescaped. The title check below confirms that the name still reads back in full.
    EXPECT_FALSE(text.contains(u("<script"), Qt::CaseInsensitive));
    EXPECT_TRUE(text.contains(u("作品")));  // non-ASCII written as itself

    const Parsed p = parse_file(out);
    EXPECT_EQ(p.doctype, u("doctype html"));
    expect_self_contained(p);
    EXPECT_EQ(p.only(u("html")).attr(u("lang")), u("ja"));
    EXPECT_EQ(p.only(u("title")).all_text(), u("検査レポート：") + work_name);
    EXPECT_EQ(headings(p),
              QStringList({u("h1:検査レポート：") + work_name, u("h2:指摘"), u("h2:トラック"), u("h2:無視した指摘")}));
    const Node& h1 = p.only(u("h1"));
    ASSERT_FALSE(h1.children.empty());
    EXPECT_EQ(h1.children.front().tag, u("svg"));
    EXPECT_EQ(h1.children.front().cls(), u("symbol"));
    QString meta;
    for (const Node* d : p.root.find(u("div")))
        if (d->cls() == u("meta")) meta = d->all_text();
    EXPECT_TRUE(meta.endsWith(u(" ／ ソナロ 1.0.0\n／ 検査プリセット <配信>&'"))) << meta.toStdString();

    // Cards: the numbers equal the counts.
    const checks::Counts c = checks::counts(findings);
    std::vector<const Node*> cards;
    // The class is split at spaces because some cards carry further class names beside "card".
    for (const Node* d : p.root.find(u("div")))
        if (d->cls().split(u' ').contains(u("card"))) cards.push_back(d);
    ASSERT_EQ(cards.size(), 5u);
    // The expected loudness is computed from the work itself, so the test checks that the card
    // shows the same figure without fixing a measured number.
    const QString loud = checks::fmt_db(checks::work_loudness(work), QString());
    const QStringList expect_cards = {QString::number(c.e) + u("エラー"), QString::number(c.w) + u("警告"),
                                      QString::number(c.i) + u("情報"), u("6音声ファイル"), loud + u("作品全体 LUFS")};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cards[i]->all_text(), expect_cards[i]);
        EXPECT_EQ(cards[i]->elements().front()->tag, u("b"));
    }
    // With at least one error or warning present, the paragraph saying that there are none must
    // not appear.
    EXPECT_GT(c.e + c.w, 0);
    for (const Node* para : p.root.find(u("p"))) EXPECT_NE(para->cls(), u("ok"));

    const auto t = tables(p);
    ASSERT_EQ(t.size(), 3u);
    // Findings: one row per active finding, in the given order.
    std::vector<const Finding*> active, ignored;
    // Splits the findings while keeping their order, because the rows are compared with them index
    // by index.
    for (const Finding& x : findings) (x.ignored ? ignored : active).push_back(&x);
    ASSERT_EQ(ignored.size(), 1u);
    const auto rows = data_rows(*t[0]);
    ASSERT_EQ(rows.size(), active.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const QStringList cells = cell_texts(*rows[i]);
        ASSERT_EQ(cells.size(), 5);
        EXPECT_EQ(rows[i]->cls(), QString());
        EXPECT_EQ(cells[0], checks::sev_label(active[i]->sev));
        EXPECT_EQ(cells[1], active[i]->code);
        EXPECT_EQ(cells[2], active[i]->rel.isEmpty() ? u("（作品全体）") : active[i]->rel);
        EXPECT_EQ(cells[3], checks::fmt_time(active[i]->time));
        // Compared by its beginning, since a line with the suggested fix may follow the title and
        // detail in the same cell.
        EXPECT_TRUE(cells[4].startsWith(active[i]->title + active[i]->detail)) << cells[4].toStdString();
    }
    const auto ignored_rows = data_rows(*t[2]);
    ASSERT_EQ(ignored_rows.size(), 1u);
    EXPECT_EQ(ignored_rows[0]->cls(), u("ignored"));
    EXPECT_EQ(cell_texts(*ignored_rows[0])[2], hostile);

    // Tracks: one row per audio file, in the work's order.
    const auto tracks = data_rows(*t[1]);
    ASSERT_EQ(tracks.size(), work.audio.size());
    QStringList header;
    for (const Node* th : t[1]->find(u("th"))) header << th->all_text();
    EXPECT_EQ(header,
              QStringList({u("ファイル"), u("形式"), u("長さ"), u("LUFS"), u("ピーク dBTP"), u("L−R dB"), u("指摘")}));
    for (size_t i = 0; i < tracks.size(); ++i) {
        const AudioFile& a = work.audio[i];
        const QStringList cells = cell_texts(*tracks[i]);
        ASSERT_EQ(cells.size(), 7);
        EXPECT_EQ(cells[0], a.rel);
        // Counts active findings alone. The finding ignored above must not add to the number in
        // its track's row, and a count of zero leaves the cell empty.
        int n = 0;
        for (const Finding* x : active) n += x->rel == a.rel;
        EXPECT_EQ(cells[6], n ? QString::number(n) : QString()) << a.rel.toStdString();
        const QString name = a.name();
        EXPECT_EQ(cells[1], a.format_label());
        if (name == u("01_clean.wav")) {
            EXPECT_EQ(cells[2], u("0:12"));
            EXPECT_EQ(cells[5], u("+0.0"));
        } else if (name == u("03_silent.wav")) {
            // Digital silence is shown as minus infinity for both loudness and peak, while the
            // channel difference is left blank because it would have no meaning.
            EXPECT_EQ(cells[3], u("−∞"));
            EXPECT_EQ(cells[4], u("−∞"));
            EXPECT_EQ(cells[5], QString());
        } else if (name == u("04_mono.wav") || name == u("05_left_only.wav")) {
            EXPECT_EQ(cells[5], QString()) << name.toStdString();
            // The loudness cells use the typographic minus sign, unlike the channel difference,
            // whose negative values are written with a plain hyphen.
            EXPECT_TRUE(cells[3].startsWith(u("−"))) << cells[3].toStdString();
        } else if (name == u("06_broken.wav")) {
            // An unreadable file keeps its row. The format still reads WAV, length and levels stay
            // empty, and at least one finding must point to it.
            EXPECT_EQ(cells.mid(1, 5), QStringList({u("WAV"), u(""), u(""), u(""), u("")}));
            EXPECT_GE(n, 1);
        }
    }
}

TEST(Report, EdgeCasesOfAWorkInMemory) {
    // An empty program folder, so that the headings come out without a logo even where the real
    // program has one.
    ProgramDirScope no_logo;
    const QString hostile = u("a&b<c>'d\".wav");
    // The five tracks are addressed by position below: normal stereo, silent, mono, one silent
    // channel under a hostile name, and unreadable.
    const Work work = memory_work({
        measured(u("st.wav"), 2, -20.0, {-20.0, -21.5}),
        measured(u("silent.wav"), 2, std::nullopt, {NEG_INF, NEG_INF}),
        measured(u("mono.wav"), 1, -22.0, {-22.0}),
        measured(hostile, 2, -18.0, {-18.0, NEG_INF}, 5.0),
        unprobed(u("dir/broken.mp3")),
    });
    const struct {
        const char* name;
        std::vector<Finding> findings;
        const char* preset;
        bool ok;
        int finding_rows;  // 0: the single row "なし"
        int ignored_rows;  // 0: no ignored section
    } cases[] = {
        {"none", {}, "", true, 0, 0},
        {"only ignored",
         {finding("E", "F3", u("st.wav"), 1.0, true), finding("W", "A1", u(""), {}, true)},
         "標準",
         true,
         0,
         2},
        {"only information", {finding("I", "A12", u(""))}, "", true, 1, 0},
        {"a warning", {finding("W", "A2", u("st.wav"), 65.0)}, "", false, 1, 0},
        {"mixed",
         {finding("E", "F1", u("dir/broken.mp3")), finding("W", "A3", hostile, 3725.0, false, u("")),
          finding("W", "A4", hostile, 2.0, true), finding("I", "A12", u(""))},
         "",
         false,
         3,
         1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Built for a fixed time, which lets the date line be compared as a whole. The public
        // build call takes no time.
        const QString html = report::detail::build_at(work, tc.findings, u(tc.preset), WHEN);
        const Parsed p = parse_text(html);
        expect_self_contained(p);
        const Node& h1 = p.only(u("h1"));
        ASSERT_FALSE(h1.children.empty());
        EXPECT_TRUE(h1.children.front().is_text());  // no logo without the file

        QString meta;
        for (const Node* d : p.root.find(u("div")))
            if (d->cls() == u("meta")) meta = d->all_text();
        const QString head = u("検査日時 2024-03-05 07:08 ／ ソナロ 1.0.0\n");
        // An empty preset name removes the preset part, but the line break before it remains.
        EXPECT_EQ(meta, *tc.preset ? head + u("／ 検査プリセット ") + u(tc.preset) : head);

        bool ok = false;
        // The flag needs both the paragraph and its exact wording. Findings that are ignored or
        // mere information do not prevent it, as the second and third cases show.
        for (const Node* para : p.root.find(u("p")))
            if (para->cls() == u("ok")) ok = para->all_text() == u("エラー・警告はありません。");
        EXPECT_EQ(ok, tc.ok);

        const auto t = tables(p);
        ASSERT_EQ(t.size(), tc.ignored_rows ? 3u : 2u);
        const auto rows = data_rows(*t[0]);
        if (tc.finding_rows == 0) {
            // With nothing to list, the table has a single cell spanning all five columns in place
            // of ordinary rows, so the row count alone would not tell it from one finding.
            ASSERT_EQ(rows.size(), 1u);
            ASSERT_EQ(rows[0]->elements().size(), 1u);
            EXPECT_EQ(rows[0]->elements()[0]->attr(u("colspan")), u("5"));
            EXPECT_EQ(rows[0]->all_text(), u("なし"));
        } else {
            EXPECT_EQ(rows.size(), size_t(tc.finding_rows));
        }
        if (tc.ignored_rows) {
            EXPECT_EQ(headings(p).last(), u("h2:無視した指摘"));
            const auto ig = data_rows(*t[2]);
            ASSERT_EQ(ig.size(), size_t(tc.ignored_rows));
            for (const Node* r : ig) EXPECT_EQ(r->cls(), u("ignored"));
        } else {
            // The title, the findings and the tracks. The fourth heading belongs to the ignored
            // section and must go together with it.
            EXPECT_EQ(headings(p).size(), 3);
        }

        // Only 30 s of "st.wav" and "mono.wav" count for the whole work.
        std::vector<const Node*> cards;
        for (const Node* d : p.root.find(u("div")))
            if (d->cls().startsWith(u("card"))) cards.push_back(d);
        ASSERT_EQ(cards.size(), 5u);
        EXPECT_EQ(cards[3]->all_text(), u("5音声ファイル"));

        const auto tracks = data_rows(*t[1]);
        ASSERT_EQ(tracks.size(), 5u);
        // The values follow from the fixture: 30 s, -20 LUFS, a peak 10 dB higher, and -20.0 less
        // -21.5 as the difference. The level cells end in a space where a unit would otherwise
        // follow.
        EXPECT_EQ(cell_texts(*tracks[0]).mid(2, 4), QStringList({u("0:30"), u("−20.0 "), u("−10.0 "), u("+1.5")}));
        EXPECT_EQ(cell_texts(*tracks[1]).mid(3, 3), QStringList({u("−∞"), u("−∞"), QString()}));
        // A mono track has no second channel to compare. The hostile one below has two, but the
        // right one is silent, so its cell is empty as well.
        EXPECT_EQ(cell_texts(*tracks[2])[5], QString());
        EXPECT_EQ(cell_texts(*tracks[3])[0], hostile);
        EXPECT_EQ(cell_texts(*tracks[3])[5], QString());
        // One of its two findings is ignored in the mixed case.
        EXPECT_EQ(cell_texts(*tracks[3])[6], u(tc.name) == u("mixed") ? u("1") : QString());
        EXPECT_EQ(cell_texts(*tracks[4]).mid(1),
                  QStringList({u("MP3"), u(""), u(""), u(""), u(""), u(tc.name) == u("mixed") ? u("1") : u("")}));
    }

    // The mixed case cell by cell: the whole-work target, times, the fix line.
    const std::vector<Finding> mixed = {finding("W", "A3", hostile, 3725.0, false, u("")), finding("I", "A12", u(""))};
    const Parsed p = parse_text(report::detail::build_at(work, mixed, {}, WHEN));
    const auto rows = data_rows(*tables(p)[0]);
    ASSERT_EQ(rows.size(), 2u);
    // 3725 s is one hour, two minutes and five seconds. Hours appear without a leading zero,
    // minutes and seconds with one.
    EXPECT_EQ(cell_texts(*rows[0]).mid(0, 4), QStringList({u("警告"), u("A3"), hostile, u("1:02:05")}));
    EXPECT_EQ(rows[0]->elements()[0]->elements()[0]->cls(), u("sev W"));
    EXPECT_TRUE(rows[0]->elements()[4]->find(u("div")).empty());  // no fix, no fix line
    // An empty rel is spelled out as the whole work, and a finding without a time leaves that cell
    // empty.
    EXPECT_EQ(cell_texts(*rows[1]).mid(2, 2), QStringList({u("（作品全体）"), QString()}));
    const auto fix = rows[1]->elements()[4]->find(u("div"));
    ASSERT_EQ(fix.size(), 1u);
    EXPECT_EQ(fix[0]->cls(), u("fix"));
    EXPECT_EQ(fix[0]->all_text(), u("直し方：直す"));
    EXPECT_EQ(rows[1]->elements()[4]->find(u("b"))[0]->all_text(), u("A12の題"));

    // No track long enough for the whole-work loudness.
    const Work short_work = memory_work({measured(u("a.wav"), 2, -20.0, {-20.0, -20.0}, 9.9)});
    const Parsed q = parse_text(report::detail::build_at(short_work, {}, {}, WHEN));
    std::vector<const Node*> cards;
    // An exact match on the class leaves out the cards that carry further names. What remains are
    // the file count and the loudness, so index 1 is the loudness.
    for (const Node* d : q.root.find(u("div")))
        if (d->cls() == u("card")) cards.push_back(d);
    ASSERT_EQ(cards.size(), 2u);
    // The track is 9.9 s long and has a loudness of its own, but it is too short to count for the
    // work, so a dash takes the number's place.
    EXPECT_EQ(cards[1]->all_text(), u("―作品全体 LUFS"));
}

TEST(Report, Logo) {
    // Replaces the program folder with an empty one that the test fills itself, so each case
    // decides which logo the report finds.
    ProgramDirScope dir;
    const QString svg = dir.path() + u("/symbol.svg");
    const Work work = memory_work({});
    // In the line-end case the first svg tag is followed by a line break, so the class goes to the
    // second one, and the report must hold no carriage return. Bytes that are not UTF-8 cause the
    // whole logo to be left out and not repaired.
    const struct {
        const char* name;
        QByteArray content;  // empty: no file
        bool logo;
    } cases[] = {
        {"missing", {}, false},
        {"plain", "<svg viewBox=\"0 0 1 1\"><rect width=\"1\" height=\"1\"/></svg>\n", true},
        {"CR LF line ends", "<svg\r\n viewBox=\"0 0 1 1\"></svg>\r\n<svg width=\"1\"></svg>\r", true},
        {"not UTF-8", "<svg viewBox=\"0 0 1 1\"><text>\xff\xfe</text></svg>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file first. Otherwise a case without content would find the
        // logo of the one before it.
        QFile::remove(svg);
        if (!c.content.isEmpty()) write_file(svg, c.content);
        const QString html = report::build(work, {});
        const Parsed p = parse_text(html);
        // Without a logo the heading must be exactly the plain text, so a rejected file may not
        // leave a fragment behind.
        EXPECT_EQ(html.contains(u("<h1>検査レポート：w</h1>")), !c.logo);
        EXPECT_EQ(p.root.find(u("svg")).empty(), !c.logo);
        EXPECT_EQ(html.contains(u("class=\"symbol\"")), c.logo);
        EXPECT_FALSE(html.contains(QLatin1Char('\r')));  // the file's CR LF become the report's own on saving
    }
    // The first "<svg " gets the class, before its other attributes; "<svg"
    // with a line break after it does not count.
    write_file(svg, "<svg viewBox=\"0 0 1 1\"><rect width=\"1\" height=\"1\"/></svg>\n");
    EXPECT_TRUE(report::build(work, {}).contains(u("<h1><svg class=\"symbol\" viewBox=\"0 0 1 1\"><rect")));
    write_file(svg, "<svg\nid=\"a\"></svg><svg width=\"1\"></svg>");
    EXPECT_TRUE(report::build(work, {}).contains(u("<svg\nid=\"a\"></svg><svg class=\"symbol\" width=\"1\"></svg>")));

    // The shipped logo: inserted, loads nothing, and the heading reads on.
    QFile::remove(svg);
    // QFile::copy does not overwrite an existing file, which is why the test's own logo is removed
    // just before.
    ASSERT_TRUE(QFile::copy(program_bin_dir() + u("/symbol.svg"), svg));
    const Parsed p = parse_text(report::build(work, {}));
    expect_self_contained(p);
    const Node& h1 = p.only(u("h1"));
    ASSERT_EQ(h1.elements().size(), 1u);
    EXPECT_EQ(h1.elements()[0]->tag, u("svg"));
    // The pair at the front shows that the class was inserted ahead of the attributes which the
    // shipped file already has.
    EXPECT_EQ(h1.elements()[0]->attrs.front(), std::make_pair(u("class"), u("symbol")));
    EXPECT_EQ(h1.all_text().trimmed(), u("検査レポート：w"));
}

#ifndef _WIN32

namespace {

// The argument by which the read-only test passes its target to a second run of this same program.
// arg_value reads it back there.
const char* const SAVE_FLAG = "--report-save=";

// Returns what follows the flag in the first argument that begins with it, or an empty string.
// Empty is how the test knows that it is the ordinary first run.
QString arg_value(const QString& flag) {
    for (const QString& a : QCoreApplication::arguments())
        if (a.startsWith(flag)) return a.mid(flag.size());
    return {};
}

// A file that cannot be opened yields a marker text instead of nothing, so a comparison cannot
// mistake it for an empty file.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Saving must fail with the error and leave the target as it was.
void expect_refused(const QString& target) {
    const Work work = memory_work({measured(u("a.wav"), 2, -20.0, {-20.0, -20.0})});
    // Covers the whole folder around the target, so a leftover temporary file is noticed as well
    // as a change to the target.
    const QStringList before = tree_snapshot(QFileInfo(target).absolutePath());
    try {
        report::save(target, files::Replace::Allowed, work, {finding("W", "A2", u("a.wav"))});
        ADD_FAILURE() << "saved over " << target.toStdString();
    } catch (const UserError& e) {
        // The message must name the file, so that the user knows which report was not saved. An
        // exception of another type is not caught here and fails the test.
        EXPECT_TRUE(e.message().contains(QFileInfo(target).fileName())) << e.message().toStdString();
    }
    EXPECT_EQ(tree_snapshot(QFileInfo(target).absolutePath()), before);
}

}  // namespace

TEST(Report, SaveCreatesAndReplacesInOneStep) {
    QTemporaryDir tmp;
    const QString target = tmp.filePath(u("検査レポート_w.html"));
    const Work work = memory_work({measured(u("a.wav"), 2, -20.0, {-20.0, -20.0})});
    // The first save finds no file and the second finds an old one. Both must produce a complete
    // report.
    report::save(target, files::Replace::Allowed, work, {});
    const QByteArray first = read_all(target);
    EXPECT_TRUE(first.startsWith("<!doctype html>\r\n"));
    write_file(target, "old report");
    report::save(target, files::Replace::Allowed, work, {finding("E", "F1", u("a.wav"))}, u("標準"));
    const QByteArray second = read_all(target);
    EXPECT_TRUE(second.startsWith("<!doctype html>\r\n"));
    EXPECT_TRUE(second.contains("検査プリセット 標準"));
    // Hidden entries are listed too, as a temporary file could be one of them. After two saves the
    // report must be the folder's single entry.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({u("検査レポート_w.html")}));
}

TEST(Report, SaveThatCannotReplaceLeavesTheOldFile) {
    // In the second run the target arrives by argument and the folder is already locked by the
    // first run. The test does just this one check and returns before making folders of its own.
    if (const QString given = arg_value(QString::fromLatin1(SAVE_FLAG)); !given.isEmpty()) {
        // The unprivileged re-run started below.
        expect_refused(given);
        return;
    }
    QTemporaryDir tmp;
    // A folder where the report should go.
    const QString folder_target = tmp.filePath(u("a/report.html"));
    // Writing a file below the target's name makes the target a folder. Since it is not empty, it
    // could not be replaced without losing the file in it.
    write_file(folder_target + u("/inside.txt"), "keep");
    expect_refused(folder_target);
    // Whatever stands at the names an older version used for its temporary
    // file is neither used nor touched.
    const QString blocked = tmp.filePath(u("b/report.html"));
    write_file(blocked, "old report");
    // A folder stands at the name of the report with .tmp added. Saving must succeed regardless
    // and leave that folder where it is.
    QDir().mkpath(blocked + u(".tmp"));
    report::save(blocked, files::Replace::Allowed, memory_work({}), {});
    EXPECT_TRUE(read_all(blocked).startsWith("<!doctype html>\r\n"));
    EXPECT_TRUE(QFileInfo(blocked + u(".tmp")).isDir());

    // A read-only folder. Root writes anywhere, so the save runs again as an
    // unprivileged user, in a copy of this program that it can reach.
    const QString locked_dir = tmp.filePath(u("ro"));
    const QString locked = locked_dir + u("/report.html");
    write_file(locked, "old report");
    // Replacing a file by another needs write permission on the folder, and this takes it away.
    ASSERT_EQ(::chmod(QFile::encodeName(locked_dir).constData(), 0555), 0);
    // The report itself stays writable for everyone. A save that opened it and wrote in place
    // would succeed and destroy the old content, so the refusal shows that this is not done.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0666), 0);
    // QTemporaryDir makes a folder for its owner alone. The unprivileged user must be able to pass
    // through it to reach the program copy and the target.
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
    // Gives the folder its write permission back so that the temporary folder can be deleted. It
    // is declared after tmp and therefore runs first, and it also runs when an ASSERT or a skip
    // leaves the test early.
    struct Unlock {
        QByteArray path;
        ~Unlock() { ::chmod(path.constData(), 0755); }
    } unlock{QFile::encodeName(locked_dir)};
    if (::geteuid() != 0) {
        expect_refused(locked);
    } else {
        const QString self = tmp.filePath(u("test_report_copy"));
        // The build folder may be closed to the unprivileged user, so the program is copied to a
        // place that was opened above.
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), self));
        ASSERT_EQ(::chmod(QFile::encodeName(self).constData(), 0755), 0);
        QProcess child;
        // Joins both output streams, so that a failure in the second run is printed here in full.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("setpriv"), {u("--reuid=nobody"), u("--regid=nogroup"), u("--clear-groups"), self,
                                                u("--gtest_filter=Report.SaveThatCannotReplaceLeavesTheOldFile"),
                                                QString::fromLatin1(SAVE_FLAG) + locked});
        // A failed start is taken to mean that setpriv is not installed, and the test is skipped.
        // The earlier checks for a folder and for the .tmp name have run by then.
        if (!child.waitForStarted(10000)) GTEST_SKIP() << "setpriv is needed to test a read-only folder as root";
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // An exit code of 0 would also come from a run in which the filter matched no test, so the
        // summary line must state that one test ran and passed.
        EXPECT_TRUE(output.contains(u("[  PASSED  ] 1 test."))) << output.toStdString();
    }
    // Checked for both ways of running: the old content must be intact and the locked folder must
    // hold nothing else, hidden files included.
    EXPECT_EQ(read_all(locked), QByteArray("old report"));
    EXPECT_EQ(QDir(locked_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({u("report.html")}));
}

#endif  // _WIN32
