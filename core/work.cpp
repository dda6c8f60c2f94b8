/*
 * Answers questions about one audio file from its optional probe and stats records, falling back
 * to a neutral value when a record is absent.
 */
#include "core/work.h"

// Provisional bodies so that dependants link.

namespace sonaro {

// "a/b/c.wav" gives "c.wav"; a rel without a slash comes back whole.
QString AudioFile::name() const { return rel.section(QLatin1Char('/'), -1); }
// The empty object spares codec() a null check.
Json AudioFile::stream() const { return probe ? probe->stream : Json::object(); }
QString AudioFile::codec() const { return stream().string_at(QStringLiteral("codec_name")); }
bool AudioFile::lossless() const { return false; }
int AudioFile::sample_rate() const { return 0; }
int AudioFile::channels() const { return 0; }
int AudioFile::bits() const { return 0; }
double AudioFile::duration() const { return stats ? stats->duration : probe_duration(); }
double AudioFile::probe_duration() const { return 0.0; }
QString AudioFile::format_label() const { return QString(); }
std::vector<std::pair<QString, QString>> AudioFile::tags() const { return {}; }

std::vector<VersionDir> Work::dirs() const { return {}; }
std::vector<std::vector<VersionDir>> Work::groups() const { return {}; }
std::vector<const OtherFile*> Work::extras() const { return {}; }

}  // namespace sonaro
