#pragma once
// Track lists read back by independent readers: Python's csv module (as a
// spreadsheet would split the fields) and html.parser (as a browser sees
// the cells), each printing what it read as JSON.

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>
#include <vector>

namespace sonaro::test {

namespace detail {

// argv[1]: "csv" or "html"; argv[2]: the file. CSV: every row; the file
// must open with a byte order mark. HTML: one entry per heading or table
// row, [tag, cell texts...]; an element left open or closed by the wrong
// tag, and any element outside the table's own, fails.
inline const char* const LIST_READER = R"PY(
import csv, json, sys
from html.parser import HTMLParser
mode, path = sys.argv[1], sys.argv[2]
raw = open(path, "rb").read()
if mode == "csv":
    if not raw.startswith(b"\xef\xbb\xbf"):
        raise SystemExit("no byte order mark")
    rows = list(csv.reader(open(path, encoding="utf-8-sig", newline="")))
    json.dump(rows, sys.stdout, ensure_ascii=True)
    sys.exit(0)
ALLOWED = {"meta", "div", "p", "br", "h3", "table", "thead", "tbody", "tfoot", "tr", "th", "td"}
VOID = {"meta", "br"}
class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.out, self.cell, self.row = [], [], None, None
    def handle_starttag(self, tag, attrs):
        if tag not in ALLOWED:
            raise SystemExit("unexpected <%s>" % tag)
        if tag in VOID:
            return
        self.stack.append(tag)
        if tag == "tr":
            self.row = ["tr"]
        elif tag in ("td", "th", "h3"):
            self.cell = ""
    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            raise SystemExit("</%s> does not close %s" % (tag, self.stack[-1:]))
        self.stack.pop()
        if tag in ("td", "th"):
            self.row.append(self.cell)
            self.cell = None
        elif tag == "h3":
            self.out.append(["h3", self.cell])
            self.cell = None
        elif tag == "tr":
            self.out.append(self.row)
    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
r = Reader()
r.feed(raw.decode("utf-8"))
r.close()
if r.stack:
    raise SystemExit("unclosed %s" % r.stack)
json.dump(r.out, sys.stdout, ensure_ascii=True)
)PY";

}  // namespace detail

// What the reader made of the file: a list of rows of texts.
inline std::vector<QStringList> read_list(const QString& mode, const QString& path) {
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(detail::LIST_READER), mode, path});
    EXPECT_TRUE(py.waitForFinished(60000)) << "python3 is needed";
    const QByteArray out = py.readAllStandardOutput();
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    std::vector<QStringList> rows;
    for (const QJsonValue row : QJsonDocument::fromJson(out).array()) {
        QStringList cells;
        for (const QJsonValue c : row.toArray()) cells << c.toString();
        rows.push_back(cells);
    }
    return rows;
}

}  // namespace sonaro::test
