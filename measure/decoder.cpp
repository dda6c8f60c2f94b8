#include "decoder.h"

#include <cinttypes>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "command_lines.h"
#include "libav.h"
#include "sample_converter.h"
#include "timestamps.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/time.h>
#include <libavutil/timestamp.h>
}

// The run follows ffmpeg 5.1 (fftools) for this one command: the input is
// opened as ffmpeg_opt.c's open_input_file opens it, the first audio stream
// is mapped and the others discarded, its decoder is opened as
// init_input_stream opens it, and packets are read and decoded as
// transcode_step, process_input, process_input_packet and decode_audio do,
// with their log lines and their ways of ending (exit_program and the
// error-rate check at the end of main).

namespace sonaro::measure {

namespace {

// ffmpeg_opt.c: the share of failed decoding calls beyond which a run
// that otherwise ended well exits with 69.
constexpr float MAX_ERROR_RATE = 2.0f / 3;
constexpr int ERROR_RATE_EXIT = 69;
// How long the command sleeps when the input has nothing yet.
constexpr unsigned RETRY_US = 10000;

// exit_program(code), at the point where the command would call it.
struct CommandExit {
    int code;
};
// The stream leaves what this run reproduces.
struct ToolsNeeded {};

void print_error(const char* name, int err) {
    av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", name, print_error_text(err).c_str());
}

// guess_input_channel_layout: an unknown layout becomes the default one for
// the channel count, when there is one. Whether it did.
bool guess_layout(AVChannelLayout& layout) {
    if (layout.order != AV_CHANNEL_ORDER_UNSPEC) return false;
    const int channels = layout.nb_channels;
    av_channel_layout_uninit(&layout);
    av_channel_layout_default(&layout, channels);
    return layout.order != AV_CHANNEL_ORDER_UNSPEC;
}

// A layout owned here (a custom one holds memory).
struct LayoutHolder {
    AVChannelLayout layout{};
    ~LayoutHolder() { av_channel_layout_uninit(&layout); }
};

class CommandRun {
public:
    CommandRun(const QByteArray& name, int sample_rate, int channels, const SampleSink& sink)
        : name_(name), rate_(sample_rate), channels_(channels), sink_(sink) {}

    DecodeResult run() {
        try {
            open_input();
            open_decoder();
            transcode();
            const int code = static_cast<float>(decoded_ + failed_) * MAX_ERROR_RATE < static_cast<float>(failed_)
                                 ? ERROR_RATE_EXIT
                                 : 0;
            if (code != 0) av_log(nullptr, AV_LOG_INFO, "Conversion failed!\n");
            return {false, code};
        } catch (const CommandExit& e) {
            if (e.code != 0 && init_done_) av_log(nullptr, AV_LOG_INFO, "Conversion failed!\n");
            return {false, e.code};
        } catch (const ToolsNeeded&) {
            return {true, 0};
        }
    }

private:
    // open_input_file and add_input_streams, then the map "0:a:0".
    void open_input() {
        AVFormatContext* opened = avformat_alloc_context();
        if (!opened) {
            print_error(name_.constData(), AVERROR(ENOMEM));
            throw CommandExit{1};
        }
        opened->flags |= AVFMT_FLAG_NONBLOCK;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
        const int err = avformat_open_input(&opened, name_.constData(), nullptr, &options);
        av_dict_free(&options);
        if (err < 0) {
            print_error(name_.constData(), err);
            if (err == AVERROR_PROTOCOL_NOT_FOUND)
                av_log(nullptr, AV_LOG_ERROR, "Did you mean file:%s?\n", name_.constData());
            throw CommandExit{1};
        }
        ic_.reset(opened);
        if (avformat_find_stream_info(ic_.get(), nullptr) < 0) {
            av_log(nullptr, AV_LOG_FATAL, "%s: could not find codec parameters\n", name_.constData());
            if (ic_->nb_streams == 0) throw CommandExit{1};
        }
        nb_streams_ = ic_->nb_streams;

        // Every stream gets a decoder context, whose parameters (an audio
        // layout guessed on the way) go back into the stream's.
        for (unsigned i = 0; i < nb_streams_; ++i) {
            AVStream* st = ic_->streams[i];
            st->discard = AVDISCARD_ALL;
            const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
            CodecHandle dec(avcodec_alloc_context3(codec));
            if (!dec) {
                av_log(nullptr, AV_LOG_ERROR, "Error allocating the decoder context.\n");
                throw CommandExit{1};
            }
            if (avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) {
                av_log(nullptr, AV_LOG_ERROR, "Error initializing the decoder context.\n");
                throw CommandExit{1};
            }
            if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && guess_layout(dec->ch_layout)) {
                char layout[256];
                av_channel_layout_describe(&dec->ch_layout, layout, sizeof layout);
                av_log(nullptr, AV_LOG_WARNING, "Guessed Channel Layout for Input Stream #%d.%d : %s\n", 0,
                       st->index, layout);
            }
            if (avcodec_parameters_from_context(st->codecpar, dec.get()) < 0) {
                av_log(nullptr, AV_LOG_ERROR, "Error initializing the decoder context.\n");
                throw CommandExit{1};
            }
            if (!st_ && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                st_ = st;
                codec_ = codec;
                dec_ = std::move(dec);
            }
        }
        av_dump_format(ic_.get(), 0, name_.constData(), 0);

        if (!st_) {
            av_log(nullptr, AV_LOG_FATAL,
                   "Stream map '%s' matches no streams.\nTo ignore this, add a trailing '?' to the map.\n", "0:a:0");
            throw CommandExit{1};
        }
        st_->discard = AVDISCARD_NONE;
        times_.emplace(*ic_, *st_, *dec_);
    }

    // transcode_init: the decoder, the programs nobody reads, the mapping.
    void open_decoder() {
        std::string error;
        if (!codec_) {
            error = "Decoder (codec " + std::string(avcodec_get_name(dec_->codec_id)) +
                    ") not found for input stream #0:" + std::to_string(st_->index);
        } else {
            dec_->pkt_timebase = st_->time_base;
            AVDictionary* options = nullptr;
            // The command line lets a decoder use a thread per processor; a
            // worker already has a processor to itself, and handing frames
            // between threads only adds work. The samples are the same.
            av_dict_set(&options, "threads", "1", 0);
            const int ret = avcodec_open2(dec_.get(), codec_, &options);
            av_dict_free(&options);
            if (ret == AVERROR_EXPERIMENTAL) throw CommandExit{1};
            if (ret < 0)
                error = "Error while opening decoder for input stream #0:" + std::to_string(st_->index) + " : " +
                        error_text(ret);
            // With a thread per processor the command's decoder runs in
            // frame threads where it can (pthread.c's frame_thread_init).
            holds_frames_ = (codec_->capabilities & AV_CODEC_CAP_FRAME_THREADS) && av_cpu_count() > 1;
            opened_rate_ = dec_->sample_rate;
        }
        for (unsigned i = 0; i < ic_->nb_programs; ++i) {
            AVProgram* p = ic_->programs[i];
            p->discard = AVDISCARD_ALL;
            for (unsigned k = 0; k < p->nb_stream_indexes; ++k)
                if (p->stream_index[k] == static_cast<unsigned>(st_->index)) p->discard = AVDISCARD_DEFAULT;
        }
        log_stream_mapping(*st_, codec_);
        if (!error.empty()) {
            av_log(nullptr, AV_LOG_ERROR, "%s\n", error.c_str());
            throw CommandExit{1};
        }
        init_done_ = true;
        packet_.reset(av_packet_alloc());
        decoder_packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet_ || !decoder_packet_ || !frame_) throw CommandExit{1};
    }

    void transcode() {
        const int64_t start = av_gettime_relative();
        for (;;) {
            AVPacket* pkt = packet_.get();
            const int ret = av_read_frame(ic_.get(), pkt);
            if (ret == AVERROR(EAGAIN)) {
                av_usleep(RETRY_US);
                continue;
            }
            if (ret < 0) {
                // A read error ends the input as its end does; the decoder is
                // drained a frame per read, and reading goes on while it
                // gives one.
                if (ret != AVERROR_EOF) print_error(name_.constData(), ret);
                const bool more = process_packet(nullptr);
                after_step();
                if (!more) break;
                continue;
            }
            if (static_cast<unsigned>(pkt->stream_index) >= nb_streams_) {
                report_new_stream(*pkt);
            } else if (pkt->stream_index == st_->index) {
                if (pkt->flags & AV_PKT_FLAG_CORRUPT)
                    av_log(nullptr, AV_LOG_WARNING, "%s: corrupt input packet in stream %d\n", name_.constData(),
                           pkt->stream_index);
                if (first_packet_) add_stream_side_data(*pkt);
                first_packet_ = false;
                times_->adjust(*pkt);
                process_packet(pkt);
                after_step();
            }
            av_packet_unref(pkt);
        }
        if (!header_logged_) {
            // Nothing was decoded: the graph was set up from the stream's
            // parameters at its end.
            const AVCodecParameters* par = st_->codecpar;
            const bool converted = par->format != AV_SAMPLE_FMT_FLT;
            output_ = open_output(*ic_, *st_, *dec_, par->sample_rate, par->ch_layout, converted);
            header_logged_ = true;
        }
        log_final_report(frames_out_ * channels_ * static_cast<int64_t>(sizeof(float)), out_times_.end_pts(), rate_,
                         static_cast<double>(av_gettime_relative() - start) / 1e6);
    }

    void report_new_stream(const AVPacket& pkt) {
        if (static_cast<unsigned>(pkt.stream_index) < new_streams_warned_) return;
        AVStream* st = ic_->streams[pkt.stream_index];
        char when[AV_TS_MAX_STRING_SIZE];
        av_ts_make_time_string(when, pkt.dts, &st->time_base);
        av_log(ic_.get(), AV_LOG_WARNING, "New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss\n",
               av_get_media_type_string(st->codecpar->codec_type), 0, pkt.stream_index, pkt.pos, when);
        new_streams_warned_ = static_cast<unsigned>(pkt.stream_index) + 1;
    }

    // The stream's global side data goes with its first packet.
    void add_stream_side_data(AVPacket& pkt) {
        for (int i = 0; i < st_->nb_side_data; ++i) {
            const AVPacketSideData& sd = st_->side_data[i];
            if (sd.type == AV_PKT_DATA_DISPLAYMATRIX || av_packet_get_side_data(&pkt, sd.type, nullptr)) continue;
            uint8_t* copy = av_packet_new_side_data(&pkt, sd.type, sd.size);
            if (!copy) throw CommandExit{1};
            std::memcpy(copy, sd.data, sd.size);
        }
    }

    // process_input_packet; `pkt` null: the input has ended. Whether the
    // decoder has not reached its end.
    bool process_packet(const AVPacket* pkt) {
        AVPacket* avpkt = decoder_packet_.get();
        if (pkt) {
            av_packet_unref(avpkt);
            if (av_packet_ref(avpkt, pkt) < 0) return true;
        }
        times_->start_packet(pkt);
        bool eof = false;
        bool repeating = false;
        for (;;) {
            bool got = false;
            bool failed = false;
            times_->start_call();
            const int ret = decode_audio(repeating ? nullptr : avpkt, got, failed);
            av_packet_unref(avpkt);
            if (ret == AVERROR_EOF) {
                eof = true;
                break;
            }
            if (ret < 0) {
                if (!failed) {
                    av_log(nullptr, AV_LOG_FATAL, "Error while processing the decoded data for stream #%d:%d\n", 0,
                           st_->index);
                    throw CommandExit{1};
                }
                av_log(nullptr, AV_LOG_ERROR, "Error while decoding stream #%d:%d: %s\n", 0, st_->index,
                       error_text(ret).c_str());
                break;
            }
            // At the end one frame at a time, so that the input is read again
            // in between.
            if (!got || !pkt) break;
            repeating = true;
        }
        if (!pkt && eof) send_eof();
        return !eof;
    }

    // decode_audio with decode and check_decode_result.
    int decode_audio(AVPacket* pkt, bool& got, bool& failed) {
        AVCodecContext* dec = dec_.get();
        AVFrame* frame = frame_.get();
        got = false;
        // Frame threads hold the first frames back: the command's first
        // call with data gives no frame, so the rate check after it sees
        // the rate the decoder opened with (the header's), not the first
        // frame's.
        const bool first_call = !called_;
        called_ = true;
        if (first_call && holds_frames_ && opened_rate_ <= 0 && pkt && pkt->size > 0) {
            failed = false;
            av_log(dec, AV_LOG_ERROR, "Sample rate %d invalid\n", opened_rate_);
            return AVERROR_INVALIDDATA;
        }
        int ret = 0;
        if (pkt) {
            ret = avcodec_send_packet(dec, pkt);
            if (ret == AVERROR_EOF) ret = 0;
        }
        if (ret >= 0) {
            ret = avcodec_receive_frame(dec, frame);
            got = ret >= 0;
            if (ret == AVERROR(EAGAIN) || got) ret = 0;
        }
        failed = ret < 0;
        if (ret >= 0 && dec->sample_rate <= 0) {
            av_log(dec, AV_LOG_ERROR, "Sample rate %d invalid\n", dec->sample_rate);
            ret = AVERROR_INVALIDDATA;
        }
        if (ret != AVERROR_EOF) {
            if (ret < 0) ++failed_;
            else if (got) ++decoded_;
            if (got && (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)))
                av_log(nullptr, AV_LOG_WARNING, "%s: corrupt decoded frame in stream %d\n", name_.constData(),
                       st_->index);
        }
        if (got && ret >= 0) {
            times_->stamp(*frame, pkt, dec->sample_rate);
            send_frame(*frame);
        }
        av_frame_unref(frame);
        return ret;
    }

    // What the filter graph does with a frame: the first sets it up, a
    // frame with other parameters would set it up anew (and then convert to
    // the first's rate and layout), which this run leaves to the tools.
    // The samples wait there for the end of the step, as the command's wait
    // in the graph's sink.
    void send_frame(const AVFrame& f) {
        if (!configured_) {
            if (f.sample_rate != rate_ || f.ch_layout.nb_channels != channels_ || !converter_.start(f))
                throw ToolsNeeded{};
            format_ = f.format;
            if (av_channel_layout_copy(&layout_.layout, &f.ch_layout) < 0) throw ToolsNeeded{};
            configured_ = true;
        } else if (f.format != format_ || f.sample_rate != rate_ ||
                   av_channel_layout_compare(&f.ch_layout, &layout_.layout) != 0) {
            throw ToolsNeeded{};
        }
        const int64_t pts = converter_.pts(f.pts);
        queue(pts, converter_.convert(f));
    }

    void queue(int64_t pts, const Samples& s) {
        if (s.frames < 0) throw ToolsNeeded{};
        if (s.frames == 0) return;
        pending_.insert(pending_.end(), s.data, s.data + s.frames * channels_);
        pending_frames_.push_back({pts, s.frames});
    }

    // send_filter_eof: a graph never set up takes the stream's parameters,
    // without which the run cannot go on.
    void send_eof() {
        if (configured_) {
            queue(AV_NOPTS_VALUE, converter_.flush());
            return;
        }
        if (st_->codecpar->format < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Cannot determine format of input stream %d:%d after EOF\n", 0,
                   st_->index);
            av_log(nullptr, AV_LOG_FATAL, "Error marking filters as finished\n");
            throw CommandExit{1};
        }
    }

    // reap_filters after a step: the output is set up once frames have come,
    // and takes what the graph holds.
    void after_step() {
        if (!configured_) return;
        if (!header_logged_) {
            output_ = open_output(*ic_, *st_, *dec_, rate_, layout_.layout, format_ != AV_SAMPLE_FMT_FLT);
            header_logged_ = true;
        }
        if (pending_frames_.empty()) return;
        int64_t frames = 0;
        for (const PendingFrame& p : pending_frames_) {
            out_times_.write(p.pts, p.frames, output_.get());
            frames += p.frames;
        }
        sink_(pending_.data(), frames);
        frames_out_ += frames;
        pending_.clear();
        pending_frames_.clear();
    }

    const QByteArray name_;
    const int rate_;
    const int channels_;
    const SampleSink& sink_;

    InputHandle ic_;
    unsigned nb_streams_ = 0;
    unsigned new_streams_warned_ = 0;
    AVStream* st_ = nullptr;
    const AVCodec* codec_ = nullptr;
    CodecHandle dec_;
    PacketHandle packet_;
    PacketHandle decoder_packet_;
    FrameHandle frame_;
    // Whether the command's decoder runs in frame threads, and the rate
    // the decoder opened with.
    bool holds_frames_ = false;
    int opened_rate_ = 0;
    bool called_ = false;
    bool first_packet_ = true;
    std::optional<InputTimes> times_;
    // decode_error_stat: frames decoded and decoding calls that failed.
    int64_t decoded_ = 0;
    int64_t failed_ = 0;
    // transcode_init_done: from here on a failing run says so.
    bool init_done_ = false;

    bool configured_ = false;
    int format_ = AV_SAMPLE_FMT_NONE;
    LayoutHolder layout_;
    SampleConverter converter_;
    struct PendingFrame {
        int64_t pts;
        int64_t frames;
    };
    std::vector<float> pending_;
    std::vector<PendingFrame> pending_frames_;
    bool header_logged_ = false;
    OutputHandle output_;
    OutputTimes out_times_;
    int64_t frames_out_ = 0;
};

}  // namespace

DecodeResult decode_first_audio(const QByteArray& name, int sample_rate, int channels, const SampleSink& sink) {
    return CommandRun(name, sample_rate, channels, sink).run();
}

}  // namespace sonaro::measure
