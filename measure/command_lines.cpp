/*
 * Logs through av_log the lines the ffmpeg tool shows when it decodes one audio stream to raw
 * f32le on a pipe: the stream mapping, the output's description and the closing statistics.
 * open_output builds a real muxer context for this, with chapters, metadata and stream properties
 * taken from the input, but its header goes to a buffer in memory. The encoder is opened only to
 * fill in the stream parameters and time base; no samples pass through it here. log_final_report
 * works from plain totals and needs no context.
 */
#include "command_lines.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/version.h>
}

namespace sonaro::measure {

namespace {

constexpr int BITS_OF_FLOAT = 32;

// A codec's name beside the coder's, "native" when they are the same
// (transcode_init's stream mapping).
void codec_names(const AVCodec* coder, const char*& codec_name, const char*& coder_name) {
    codec_name = "?";
    coder_name = "?";
    if (!coder) return;
    coder_name = coder->name;
    if (const AVCodecDescriptor* desc = avcodec_descriptor_get(coder->id)) codec_name = desc->name;
    // The encoder and its codec are both called pcm_f32le, so the output side reads "pcm_f32le
    // (native)".
    if (!std::strcmp(coder_name, codec_name)) coder_name = "native";
}

// The input's chapters, shifted to the output's start as copy_chapters
// (ffmpeg_opt.c) shifts them when no -ss or -t is given.
void copy_chapters(const AVFormatContext& in, AVFormatContext& out) {
    if (in.nb_chapters == 0) return;
    // Sized for all input chapters, while nb_chapters counts just those added; a failed allocation
    // further down therefore leaves a shorter but valid list for the context to free.
    auto** list = static_cast<AVChapter**>(av_calloc(in.nb_chapters, sizeof(AVChapter*)));
    if (!list) return;
    out.chapters = list;
    const int64_t start = in.start_time == AV_NOPTS_VALUE ? 0 : in.start_time;
    for (unsigned i = 0; i < in.nb_chapters; ++i) {
        const AVChapter* from = in.chapters[i];
        // The start is in microseconds, a chapter in its own time base. With a start of 1 s and a
        // base of 1/1000 the offset is 1000: a chapter from 500 to 3000 becomes 0 to 2000, and one
        // ending at 900 is dropped.
        const int64_t offset = av_rescale_q(start, AV_TIME_BASE_Q, from->time_base);
        if (from->end < offset) continue;
        auto* to = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!to) return;
        to->id = from->id;
        to->time_base = from->time_base;
        to->start = std::max<int64_t>(0, from->start - offset);
        to->end = std::min<int64_t>(INT64_MAX, from->end - offset);
        av_dict_copy(&to->metadata, from->metadata, 0);
        out.chapters[out.nb_chapters++] = to;
    }
}

// The f32le encoder as ffmpeg opens it for this output, for the stream
// parameters the header shows.
CodecHandle open_encoder(const AVCodecContext& decoder, int sample_rate, const AVChannelLayout& layout,
                         bool converted) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_F32LE);
    if (!codec) return {};
    CodecHandle enc(avcodec_alloc_context3(codec));
    if (!enc) return {};
    enc->sample_fmt = AV_SAMPLE_FMT_FLT;
    enc->sample_rate = sample_rate;
    // An unspecified order carries only a channel count, from which the default layout is taken: 2
    // channels give stereo.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&enc->ch_layout, layout.nb_channels);
    else av_channel_layout_copy(&enc->ch_layout, &layout);
    // Only a graph that leaves the samples as they are (is_meta) passes the
    // decoder's depth on.
    if (!converted) enc->bits_per_raw_sample = std::min(decoder.bits_per_raw_sample, BITS_OF_FLOAT);
    enc->time_base = AVRational{1, sample_rate};
    if (avcodec_open2(enc.get(), codec, nullptr) < 0) return {};
    return enc;
}

}  // namespace

void log_stream_mapping(const AVStream& in, const AVCodec* decoder) {
    const char* in_codec = nullptr;
    const char* in_coder = nullptr;
    const char* out_codec = nullptr;
    const char* out_coder = nullptr;
    codec_names(decoder, in_codec, in_coder);
    codec_names(avcodec_find_encoder(AV_CODEC_ID_PCM_F32LE), out_codec, out_coder);
    av_log(nullptr, AV_LOG_INFO, "Stream mapping:\n");
    // The line is built from several calls and ended by the last one, so anything logged in
    // between would split it.
    av_log(nullptr, AV_LOG_INFO, "  Stream #%d:%d -> #%d:%d", 0, in.index, 0, 0);
    av_log(nullptr, AV_LOG_INFO, " (%s (%s) -> %s (%s))", in_codec, in_coder, out_codec, out_coder);
    av_log(nullptr, AV_LOG_INFO, "\n");
}

void OutputFreer::operator()(AVFormatContext* c) const {
    // avformat_free_context does not release pb, so the memory buffer is closed first;
    // avio_close_dyn_buf hands over its bytes, which then have to be freed here.
    if (c->pb) {
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(c->pb, &bytes);
        av_free(bytes);
        c->pb = nullptr;
    }
    avformat_free_context(c);
}

OutputHandle open_output(const AVFormatContext& in, const AVStream& stream, const AVCodecContext& decoder,
                         int sample_rate, const AVChannelLayout& layout, bool converted) {
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, nullptr, "f32le", "pipe:") < 0) return {};
    // Owned from here on, so every early return below frees the context and what hangs on it.
    OutputHandle out(made);
    copy_chapters(in, *out);
    // open_output_file: the input's global metadata but its dates and
    // creator's names; the stream's metadata but its encoder, which
    // set_encoder_id then names.
    av_dict_copy(&out->metadata, in.metadata, AV_DICT_DONT_OVERWRITE);
    // Setting a null value deletes the key.
    for (const char* key : {"creation_time", "company_name", "product_name", "product_version"})
        av_dict_set(&out->metadata, key, nullptr, 0);
    AVStream* st = avformat_new_stream(out.get(), nullptr);
    if (!st) return {};
    av_dict_copy(&st->metadata, stream.metadata, AV_DICT_DONT_OVERWRITE);
    av_dict_set(&st->metadata, "encoder", LIBAVCODEC_IDENT " pcm_f32le", 0);
    st->disposition = stream.disposition;

    const CodecHandle enc = open_encoder(decoder, sample_rate, layout, converted);
    if (!enc || avcodec_parameters_from_context(st->codecpar, enc.get()) < 0) return {};
    for (int i = 0; i < stream.nb_side_data; ++i) {
        const AVPacketSideData& sd = stream.side_data[i];
        // These describe the buffering of a coded stream, which has no meaning for PCM output.
        if (sd.type == AV_PKT_DATA_CPB_PROPERTIES) continue;
        if (uint8_t* copy = av_stream_new_side_data(st, sd.type, sd.size)) std::memcpy(copy, sd.data, sd.size);
    }
    // Adding 0/1 leaves the value alone but reduces the fraction.
    st->time_base = av_add_q(enc->time_base, AVRational{0, 1});
    if (stream.duration > 0) st->duration = av_rescale_q(stream.duration, stream.time_base, st->time_base);

    // Writing the header sets the muxer's own metadata (its encoder name).
    if (avio_open_dyn_buf(&out->pb) < 0 || avformat_write_header(out.get(), nullptr) < 0) return {};
    av_dump_format(out.get(), 0, "pipe:", 1);
    return out;
}

void log_final_report(std::int64_t bytes, std::int64_t end_pts, int sample_rate, double seconds) {
    // print_report(1): the output's size (the pipe's position), the end of
    // its stream and the speed against the wall clock.
    const int64_t total_size = bytes;
    // At 48000 Hz an end of 180000 samples is 3750000 microseconds, shown as 00:00:03.75. With
    // 1440000 bytes (stereo) the bitrate is 1440000 * 8 / 3750 = 3072.0 kbits/s, and 0.5 s of wall
    // clock gives a speed of 7.5x.
    const int64_t pts = av_rescale_q(end_pts, AVRational{1, sample_rate}, AV_TIME_BASE_Q);
    const auto t = static_cast<float>(seconds);
    int secs = static_cast<int>(std::llabs(pts) / AV_TIME_BASE);
    const int us = static_cast<int>(std::llabs(pts) % AV_TIME_BASE);
    int mins = secs / 60;
    secs %= 60;
    const int hours = mins / 60;
    mins %= 60;
    // Here and for the speed, -1 marks a value that cannot be computed and is printed as N/A; the
    // test on pts also keeps an empty output from dividing by zero.
    const double bitrate =
        pts && total_size >= 0 ? static_cast<double>(total_size) * 8 / (static_cast<double>(pts) / 1000.0) : -1;
    const double speed = t != 0.0f ? static_cast<double>(pts) / AV_TIME_BASE / t : -1;

    char line[256];
    int n = std::snprintf(line, sizeof line, "size=%8.0fkB time=%s%02d:%02d:%02d.%02d ",
                          static_cast<double>(total_size) / 1024.0, pts < 0 ? "-" : "", hours, mins, secs,
                          (100 * us) / AV_TIME_BASE);
    if (bitrate < 0) n += std::snprintf(line + n, sizeof line - n, "bitrate=N/A");
    else n += std::snprintf(line + n, sizeof line - n, "bitrate=%6.1fkbits/s", bitrate);
    if (speed < 0) std::snprintf(line + n, sizeof line - n, " speed=N/A");
    else std::snprintf(line + n, sizeof line - n, " speed=%4.3gx", speed);
    av_log(nullptr, AV_LOG_INFO, "%s    %c", line, '\n');

    // print_final_stats: everything written is audio, without overhead.
    const double audio_kb = static_cast<double>(total_size) / 1024.0;
    av_log(nullptr, AV_LOG_INFO,
           "video:%1.0fkB audio:%1.0fkB subtitle:%1.0fkB other streams:%1.0fkB global headers:%1.0fkB "
           "muxing overhead: ",
           0.0, audio_kb, 0.0, 0.0, 0.0);
    // Raw samples come without container bytes, so the overhead is a constant zero; with nothing
    // written there is no base for a percentage.
    if (total_size > 0) av_log(nullptr, AV_LOG_INFO, "%f%%", 0.0);
    else av_log(nullptr, AV_LOG_INFO, "unknown");
    av_log(nullptr, AV_LOG_INFO, "\n");
    if (total_size == 0) {
        av_log(nullptr, AV_LOG_WARNING, "Output file is empty, nothing was encoded ");
        av_log(nullptr, AV_LOG_WARNING, "(check -ss / -t / -frames parameters if used)\n");
    }
}

}  // namespace sonaro::measure
