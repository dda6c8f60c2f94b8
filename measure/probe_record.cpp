#include "probe_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "libav.h"
#include "media/ffmpeg.h"

extern "C" {
#include <libavutil/avstring.h>
}

// Everything here follows ffprobe 5.1 (fftools/ffprobe.c): open_input_file
// for what is opened and how, show_stream and show_format for which fields
// are printed and when, and its JSON writer for the text, so that the check
// reads the same record from this output as from the prober's.

namespace sonaro::measure {

namespace {

// ffprobe's outermost object, begun before the file is opened: a prober
// that fails to open the file ends it empty, one that dies opening a
// decoder leaves it open.
const QByteArray EMPTY_ROOT = "{\n\n}\n";
const QByteArray ROOT_START = "{\n";

// The writer's way of turning bytes into a JSON string body
// (json_escape_str): bytes from 0x80 up pass as they are.
void append_escaped(QByteArray& out, const char* s) {
    for (const char* p = s; *p; ++p) {
        const char c = *p;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 32) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u00%02x", static_cast<unsigned>(c & 0xff));
                out += esc;
            } else {
                out += c;
            }
        }
    }
}

// Tag keys and values as the writer checks them (validate_string with its
// default "replace"): each sequence that av_utf8_decode refuses becomes one
// U+FFFD, so the text is UTF-8 before it is escaped.
QByteArray valid_utf8(const char* s) {
    QByteArray out;
    const auto* p = reinterpret_cast<const uint8_t*>(s);
    const uint8_t* end = p + std::strlen(s);
    while (*p) {
        const uint8_t* start = p;
        int32_t code = 0;
        if (av_utf8_decode(&code, &p, end, 0) < 0) out += "\xEF\xBF\xBD";
        else out.append(reinterpret_cast<const char*>(start), p - start);
    }
    return out;
}

// The JSON writer of ffprobe, for the sections and items printed here:
// sections open and close as its print_section_header/footer do, items are
// separated and indented as its print_str/print_int do.
class ProbeWriter {
public:
    enum class Kind { Root, Array, Object };

    void open(Kind kind, const char* name) {
        if (!levels_.empty() && levels_.back().items > 0) out_ += ",\n";
        if (kind == Kind::Root) {
            out_ += "{\n";
        } else {
            indent();
            if (kind == Kind::Array) {
                out_ += QByteArray("\"") + name + "\": [\n";
            } else if (levels_.back().kind != Kind::Array) {
                out_ += QByteArray("\"") + name + "\": {\n";
            } else {
                out_ += "{\n";
            }
        }
        ++depth_;
        levels_.push_back({kind, 0});
    }

    void close() {
        const Kind kind = levels_.back().kind;
        levels_.pop_back();
        if (!levels_.empty()) ++levels_.back().items;
        --depth_;
        if (kind == Kind::Root) {
            out_ += "\n}\n";
        } else {
            out_ += "\n";
            indent();
            out_ += kind == Kind::Array ? "]" : "}";
        }
    }

    void integer(const char* key, long long value) {
        item(key);
        out_ += QByteArray::number(value);
    }

    void string(const char* key, const char* value) {
        item(key);
        out_ += '"';
        append_escaped(out_, value);
        out_ += '"';
    }

    qsizetype size() const { return out_.size(); }
    QByteArray take() { return std::move(out_); }

private:
    struct Level {
        Kind kind;
        int items;
    };

    // "%*c" with a width of four spaces a level: one space at the least.
    void indent() { out_.append(std::max(1, depth_ * 4), ' '); }

    void item(const char* key) {
        if (levels_.back().items > 0) out_ += ",\n";
        indent();
        out_ += '"';
        append_escaped(out_, key);
        out_ += "\": ";
        ++levels_.back().items;
    }

    QByteArray out_;
    std::vector<Level> levels_;
    int depth_ = 0;
};

// print_time: a time is printed with "%f" unless it is unknown.
void time_field(ProbeWriter& w, const char* key, int64_t ts, AVRational time_base) {
    if (ts == AV_NOPTS_VALUE) return;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(ts) * av_q2d(time_base));
    w.string(key, buf);
}

// print_val: a number printed as a string.
void number_field(ProbeWriter& w, const char* key, long long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", value);
    w.string(key, buf);
}

// show_tags: only a dictionary that exists is printed, with every key and
// value checked as UTF-8. False once the output has grown beyond what the
// check would read.
bool tags_field(ProbeWriter& w, const AVDictionary* tags) {
    if (!tags) return true;
    w.open(ProbeWriter::Kind::Object, "tags");
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(tags, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        w.string(valid_utf8(tag->key).constData(), valid_utf8(tag->value).constData());
        if (w.size() > ffmpeg::MAX_OUTPUT_BYTES) return false;
    }
    w.close();
    return true;
}

// The decoder the prober opens for each stream that has one, for the one
// field only an opened decoder knows (bits_per_raw_sample). The prober exits
// at once when one fails to open.
struct Decoders {
    std::vector<CodecHandle> by_stream;
    bool failed = false;
};

Decoders open_decoders(AVFormatContext* fmt) {
    Decoders d;
    d.by_stream.resize(fmt->nb_streams);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_id == AV_CODEC_ID_PROBE) continue;
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) continue;
        CodecHandle ctx(avcodec_alloc_context3(codec));
        if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) {
            d.failed = true;
            return d;
        }
        ctx->pkt_timebase = st->time_base;
        if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
            d.failed = true;
            return d;
        }
        d.by_stream[i] = std::move(ctx);
    }
    return d;
}

bool write_stream(ProbeWriter& w, const AVStream* st, const AVCodecContext* dec) {
    const AVCodecParameters* par = st->codecpar;
    w.open(ProbeWriter::Kind::Object, "stream");
    w.integer("index", st->index);
    if (const AVCodecDescriptor* cd = avcodec_descriptor_get(par->codec_id)) w.string("codec_name", cd->name);
    if (const char* type = av_get_media_type_string(par->codec_type)) w.string("codec_type", type);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        number_field(w, "sample_rate", par->sample_rate);
        w.integer("channels", par->ch_layout.nb_channels);
        w.integer("bits_per_sample", av_get_bits_per_sample(par->codec_id));
    }
    time_field(w, "duration", st->duration, st->time_base);
    if (par->bit_rate > 0) number_field(w, "bit_rate", par->bit_rate);
    if (dec && dec->bits_per_raw_sample > 0) number_field(w, "bits_per_raw_sample", dec->bits_per_raw_sample);
    if (!tags_field(w, st->metadata)) return false;
    w.close();
    return w.size() <= ffmpeg::MAX_OUTPUT_BYTES;
}

bool write_format(ProbeWriter& w, const AVFormatContext* fmt) {
    w.open(ProbeWriter::Kind::Object, "format");
    w.string("format_name", fmt->iformat->name);
    time_field(w, "duration", fmt->duration, AV_TIME_BASE_Q);
    if (fmt->bit_rate > 0) number_field(w, "bit_rate", fmt->bit_rate);
    if (!tags_field(w, fmt->metadata)) return false;
    w.close();
    return w.size() <= ffmpeg::MAX_OUTPUT_BYTES;
}

}  // namespace

ProbeOutput probe_media(const QByteArray& name) {
    AVFormatContext* opened = avformat_alloc_context();
    if (!opened) return {EMPTY_ROOT, 1};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    const int err = avformat_open_input(&opened, name.constData(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) return {EMPTY_ROOT, 1};
    const InputHandle fmt(opened);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return {EMPTY_ROOT, 1};

    const Decoders decoders = open_decoders(fmt.get());
    if (decoders.failed) return {ROOT_START, 1};

    const ProbeOutput too_large{QByteArray(), -1};
    ProbeWriter w;
    w.open(ProbeWriter::Kind::Root, nullptr);
    w.open(ProbeWriter::Kind::Array, "streams");
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (!write_stream(w, fmt->streams[i], decoders.by_stream[i].get())) return too_large;
    w.close();
    if (!write_format(w, fmt.get())) return too_large;
    w.close();
    if (w.size() > ffmpeg::MAX_OUTPUT_BYTES) return too_large;
    return {w.take(), 0};
}

}  // namespace sonaro::measure
