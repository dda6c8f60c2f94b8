#pragma once
// The timestamps that the decoding command gives packets and frames on their
// way from the demuxer to its f32le muxer. They change no sample, but the
// command logs what it finds wrong with them (the muxer's complaints about
// timestamps that do not increase are errors the check counts), and they
// give the end time of its last report.

#include <cstdint>

#include "libav.h"

namespace sonaro::measure {

// The input side, for the one decoded stream (ffmpeg.c: process_input,
// process_input_packet, decode_audio).
class InputTimes {
public:
    InputTimes(const AVFormatContext& ic, const AVStream& st, const AVCodecContext& dec);

    // A packet of the stream as read: moved to the output's time, with the
    // command's corrections and warnings.
    void adjust(AVPacket& pkt);
    // Before the decoding calls for a packet (null: the input has ended).
    void start_packet(const AVPacket* pkt);
    // Before each decoding call.
    void start_call();
    // A decoded frame: its pts in units of 1/sample_rate, where sample_rate
    // is the decoder's. `pkt` is what the call was given (null when none).
    void stamp(AVFrame& frame, const AVPacket* pkt, int sample_rate);

private:
    const AVFormatContext& ic_;
    const AVStream& st_;
    const AVCodecContext& dec_;
    int64_t ts_offset_;
    int64_t last_ts_ = AV_NOPTS_VALUE;
    bool wrap_corrected_ = false;
    bool saw_first_ts_ = false;
    int64_t pts_ = 0;
    int64_t dts_ = 0;
    int64_t next_pts_ = AV_NOPTS_VALUE;
    int64_t next_dts_ = AV_NOPTS_VALUE;
    int64_t prev_pkt_pts_ = AV_NOPTS_VALUE;
    int64_t rescale_last_ = AV_NOPTS_VALUE;
};

// The output side: the frames' times through the encoder to the muxer
// (do_audio_out, the f32le encoder, compute_muxer_pkt_fields).
class OutputTimes {
public:
    // One frame of `samples` samples with the filter graph's pts (in units
    // of 1/sample_rate). The muxer's complaint is logged in `muxer`'s name.
    void write(int64_t pts, int64_t samples, void* muxer);
    // Where the stream has got to: the end of the last packet it took.
    int64_t end_pts() const { return end_pts_; }

private:
    int64_t sync_opts_ = 0;
    int64_t cur_dts_ = 0;
    int64_t end_pts_ = 0;
};

}  // namespace sonaro::measure
