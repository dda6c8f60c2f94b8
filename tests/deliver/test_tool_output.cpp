// What the one writer accepts of an encoder's output: a file about the
// planned length, and no word of a failed write in the tool's messages.

#include <QDir>
#include <QString>
#include <gtest/gtest.h>

#include "files/output_file.h"
#include "tool_output.h"

using namespace sonaro;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

}  // namespace

TEST(ToolOutput, WhatCountsAsAWholeOutput) {
    const struct {
        double written, expected;
        bool fits;
    } lengths[] = {{10.0, 10.0, true},  {10.05, 10.0, true}, {9.0, 10.0, false}, {0.0, 3.0, false},
                   {3600.0, 3620.0, true}, {3500.0, 3620.0, false}, {0.2, 0.0, true}};
    for (const auto& c : lengths)
        EXPECT_EQ(deliver::detail::length_fits(c.written, c.expected), c.fits) << c.written << " vs " << c.expected;

    const QString target = s("/out/01.mp3");
    EXPECT_EQ(deliver::detail::write_failure(s("[mp3 @ 0x1] Error writing trailer of /dev/fd/5: No space left on device"),
                                             target),
              files::disk_full_message(target));
    EXPECT_TRUE(deliver::detail::write_failure(s("Error writing trailer of x: Input/output error"), target)
                    .contains(QDir::toNativeSeparators(target)));
    EXPECT_EQ(deliver::detail::write_failure(s("[aac @ 0x1] Qavg: 1.0"), target), QString());
}
