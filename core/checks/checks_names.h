#pragma once
// Helpers of the file and folder checks that their sources share with each
// other and with the tests: code-point handling and the name check.

#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace sonaro::checks {

// The code points of a text; a lone surrogate stays as its own value so that
// a damaged name is reported rather than silently repaired.
std::u32string code_points(const QString& text);
QString from_code_points(const std::u32string& cps);
qsizetype code_point_length(const QString& text);

// White space as the name checks see it (zero-width characters are not).
bool is_name_space(char32_t c);
// Removes name white space from both ends.
QString trim_name_space(const QString& text);

// Characters that Windows shows, but other systems and old fonts may not.
bool is_machine_dependent(char32_t c);

// The problems of one file or folder name: (severity, text) in a fixed order.
std::vector<std::pair<QString, QString>> name_problems(const QString& name);

}  // namespace sonaro::checks
