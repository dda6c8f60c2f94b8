/*
 * Timestamps are carried from a read packet to the muxer's sample clock, and every jump on the way
 * is judged against a prediction in AV_TIME_BASE units (microseconds). A packet passes through
 * adjust, then start_packet; start_call precedes each decoding call and stamp follows each decoded
 * frame. That order matters, since adjust compares a packet with the next_dts_ that start_packet
 * and stamp left behind for earlier ones. OutputTimes then takes the frame's pts in samples and
 * tracks where the output ends.
 */
#include "timestamps.h"

#include <algorithm>
#include <cinttypes>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/timestamp.h>
}

namespace sonaro::measure {

namespace {

// ffmpeg_opt.c's thresholds in seconds, floats as there: the comparisons
// below are made in float, as the command makes them.
constexpr float DTS_DELTA_THRESHOLD = 10;
constexpr float DTS_ERROR_THRESHOLD = 3600 * 30;

// Exactly the threshold is not beyond: for 10 s the limit is 10000000, and 10000001 is the first
// delta over it. Near 30 hours a float steps by 8192, so a delta of 108000000001 still equals the
// limit.
bool beyond(int64_t delta, float threshold) {
    const float limit = 1.0f * threshold * AV_TIME_BASE;
    return static_cast<float>(delta) < -limit || static_cast<float>(delta) > limit;
}

// `ts *= ts_scale` with the scale at 1: a trip through double, which rounds
// beyond 2^53; out of range, the conversion gives what x86 gives.
int64_t through_double(int64_t ts) {
    const double d = static_cast<double>(ts);
    // INT64_MAX itself rounds up to 2^63 and lands here. INT64_MIN is also AV_NOPTS_VALUE, so an
    // out-of-range time becomes an unset one.
    if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// Wrapping arithmetic on the unsigned values, as the command's 1ULL << bits
// terms make it.
int64_t plus_unsigned(int64_t a, uint64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + b); }

}  // namespace

// The offset brings the file's start to zero: a start_time of 1400000 gives -1400000. The three
// arguments are kept as references and must outlive this object.
InputTimes::InputTimes(const AVFormatContext& ic, const AVStream& st, const AVCodecContext& dec)
    : ic_(ic), st_(st), dec_(dec), ts_offset_(ic.start_time == AV_NOPTS_VALUE ? 0 : -ic.start_time) {}

void InputTimes::adjust(AVPacket& pkt) {
    const AVRational tb = st_.time_base;
    const bool discont = (ic_.iformat->flags & AVFMT_TS_DISCONT) != 0;
    if (!wrap_corrected_ && ic_.start_time != AV_NOPTS_VALUE && st_.pts_wrap_bits < 64) {
        if (next_dts_ == AV_NOPTS_VALUE && ts_offset_ == -ic_.start_time && discont) {
            int64_t new_start = INT64_MAX;
            for (unsigned i = 0; i < ic_.nb_streams; ++i) {
                const AVStream* s = ic_.streams[i];
                if (s->discard == AVDISCARD_ALL || s->start_time == AV_NOPTS_VALUE) continue;
                new_start = std::min(new_start, av_rescale_q(s->start_time, s->time_base, AV_TIME_BASE_Q));
            }
            if (new_start > ic_.start_time) ts_offset_ = -new_start;
        }
        // Shift counts as x86 takes them, for a demuxer that sets no bits.
        const int bits = st_.pts_wrap_bits;
        const int64_t stime = av_rescale_q(ic_.start_time, AV_TIME_BASE_Q, tb);
        // One wrap period after the start. With 33 bits and a start of 0, half is 4294967296, so a
        // dts of 8589930000 counts as before the wrap and becomes -4592.
        const int64_t stime2 = plus_unsigned(stime, 1ULL << bits);
        const int64_t half = plus_unsigned(stime, 1ULL << ((bits - 1) & 63));
        // Checking ends with the first packet that needs no correction; either branch below clears
        // the flag so that the next packet is examined too.
        wrap_corrected_ = true;
        if (stime2 > stime && pkt.dts != AV_NOPTS_VALUE && pkt.dts > half) {
            pkt.dts = plus_unsigned(pkt.dts, ~(1ULL << bits) + 1);
            wrap_corrected_ = false;
        }
        if (stime2 > stime && pkt.pts != AV_NOPTS_VALUE && pkt.pts > half) {
            pkt.pts = plus_unsigned(pkt.pts, ~(1ULL << bits) + 1);
            wrap_corrected_ = false;
        }
    }

    const int64_t offset = av_rescale_q(ts_offset_, AV_TIME_BASE_Q, tb);
    if (pkt.dts != AV_NOPTS_VALUE) pkt.dts += offset;
    if (pkt.pts != AV_NOPTS_VALUE) pkt.pts += offset;
    if (pkt.pts != AV_NOPTS_VALUE) pkt.pts = through_double(pkt.pts);
    if (pkt.dts != AV_NOPTS_VALUE) pkt.dts = through_double(pkt.dts);

    // PASS_MINMAX lets AV_NOPTS_VALUE through unscaled, so an unset dts can still be recognised
    // afterwards.
    constexpr auto ROUND = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    int64_t pkt_dts = av_rescale_q_rnd(pkt.dts, tb, AV_TIME_BASE_Q, ROUND);
    if (pkt_dts != AV_NOPTS_VALUE && next_dts_ == AV_NOPTS_VALUE && discont && last_ts_ != AV_NOPTS_VALUE) {
        const int64_t delta = pkt_dts - last_ts_;
        if (beyond(delta, DTS_DELTA_THRESHOLD)) {
            // Later packets get the shift through ts_offset_; this one already has the old offset
            // added, so its own times are moved as well.
            ts_offset_ -= delta;
            pkt.dts -= av_rescale_q(delta, AV_TIME_BASE_Q, tb);
            if (pkt.pts != AV_NOPTS_VALUE) pkt.pts -= av_rescale_q(delta, AV_TIME_BASE_Q, tb);
        }
    }
    pkt_dts = av_rescale_q_rnd(pkt.dts, tb, AV_TIME_BASE_Q, ROUND);

    if (pkt_dts != AV_NOPTS_VALUE && next_dts_ != AV_NOPTS_VALUE) {
        int64_t delta = pkt_dts - next_dts_;
        if (discont) {
            // Backward steps are tolerated only up to 0.1 s: with pts_ at 5000000, a dts of
            // 4850000 moves the offset, while 4950000 does not.
            if (beyond(delta, DTS_DELTA_THRESHOLD) || pkt_dts + AV_TIME_BASE / 10 < std::max(pts_, dts_)) {
                ts_offset_ -= delta;
                pkt.dts -= av_rescale_q(delta, AV_TIME_BASE_Q, tb);
                if (pkt.pts != AV_NOPTS_VALUE) pkt.pts -= av_rescale_q(delta, AV_TIME_BASE_Q, tb);
            }
        } else {
            if (beyond(delta, DTS_ERROR_THRESHOLD)) {
                av_log(nullptr, AV_LOG_WARNING, "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping\n", pkt.dts,
                       next_dts_, pkt.stream_index);
                pkt.dts = AV_NOPTS_VALUE;
            }
            // The pts is tested separately against the same prediction, so one of the two can
            // survive when the other is dropped.
            if (pkt.pts != AV_NOPTS_VALUE) {
                const int64_t pkt_pts = av_rescale_q(pkt.pts, tb, AV_TIME_BASE_Q);
                delta = pkt_pts - next_dts_;
                if (beyond(delta, DTS_ERROR_THRESHOLD)) {
                    av_log(nullptr, AV_LOG_WARNING, "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d\n",
                           pkt.pts, next_dts_, pkt.stream_index);
                    pkt.pts = AV_NOPTS_VALUE;
                }
            }
        }
    }
    if (pkt.dts != AV_NOPTS_VALUE) last_ts_ = av_rescale_q(pkt.dts, tb, AV_TIME_BASE_Q);
}

void InputTimes::start_packet(const AVPacket* pkt) {
    if (!saw_first_ts_) {
        dts_ = st_.avg_frame_rate.num
                   ? static_cast<int64_t>(-dec_.has_b_frames * AV_TIME_BASE / av_q2d(st_.avg_frame_rate))
                   : 0;
        pts_ = 0;
        saw_first_ts_ = true;
    }
    if (next_dts_ == AV_NOPTS_VALUE) next_dts_ = dts_;
    if (next_pts_ == AV_NOPTS_VALUE) next_pts_ = pts_;
    // A real dts overrides the prediction; without one, the times run on from the frames decoded
    // so far.
    if (pkt && pkt->dts != AV_NOPTS_VALUE) next_dts_ = dts_ = next_pts_ = pts_ =
        av_rescale_q(pkt->dts, st_.time_base, AV_TIME_BASE_Q);
}

void InputTimes::start_call() {
    pts_ = next_pts_;
    dts_ = next_dts_;
}

void InputTimes::stamp(AVFrame& frame, const AVPacket* pkt, int sample_rate) {
    // 1024 samples at 48000 Hz advance the prediction by 21333. The rate is a divisor and must not
    // be zero.
    const int64_t step = static_cast<int64_t>(AV_TIME_BASE) * frame.nb_samples / sample_rate;
    next_pts_ += step;
    next_dts_ += step;

    AVRational tb = st_.time_base;
    if (frame.pts == AV_NOPTS_VALUE) {
        if (pkt && pkt->pts != AV_NOPTS_VALUE) {
            frame.pts = pkt->pts;
        } else {
            // dts_ is still this frame's start, as only the next_ values have advanced; it is in
            // microseconds, hence the change of time base.
            frame.pts = dts_;
            tb = AV_TIME_BASE_Q;
        }
    }
    // A gap longer than the packet's duration restarts the running sample count, which would
    // otherwise smooth over it.
    if (pkt && pkt->duration && prev_pkt_pts_ != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE &&
        pkt->pts - prev_pkt_pts_ > pkt->duration)
        rescale_last_ = AV_NOPTS_VALUE;
    if (pkt) prev_pkt_pts_ = pkt->pts;
    // The running count hides coarse time bases: at 48000 Hz, millisecond stamps 0, 21, 43 on
    // 1024-sample frames give 0, 1024, 2048 instead of 0, 1008, 2064.
    if (frame.pts != AV_NOPTS_VALUE)
        frame.pts = av_rescale_delta(tb, frame.pts, AVRational{1, sample_rate}, frame.nb_samples, &rescale_last_,
                                     AVRational{1, sample_rate});
}

void OutputTimes::write(int64_t pts, int64_t samples, void* muxer) {
    if (pts == AV_NOPTS_VALUE) pts = sync_opts_;
    sync_opts_ = pts + samples;
    // The encoder stamps the packet with the frame's pts, as its dts too;
    // the muxer takes a dts only beyond the last one it took (a zero counts
    // as none), and complains of any other without dropping the packet.
    if (cur_dts_ != 0 && cur_dts_ != AV_NOPTS_VALUE && cur_dts_ >= pts) {
        char last[AV_TS_MAX_STRING_SIZE];
        char now[AV_TS_MAX_STRING_SIZE];
        av_log(muxer, AV_LOG_ERROR,
               "Application provided invalid, non monotonically increasing dts to muxer in stream %d: %s >= %s\n", 0,
               av_ts_make_string(last, cur_dts_), av_ts_make_string(now, pts));
        // cur_dts_ and end_pts_ stay at the last accepted frame: after 2048, both 2000 and 2040
        // are refused. sync_opts_ has moved regardless.
        return;
    }
    cur_dts_ = pts;
    end_pts_ = pts + samples;
}

}  // namespace sonaro::measure
