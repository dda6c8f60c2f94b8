/*
 * Gathers one pass's interleaved samples into fixed chunks and hands them to the statistics and,
 * when present, the loudness and peak meters. feed() copies samples in and sends whole blocks
 * through add_part(); flush() sends the remainder, then the full chunk through end_chunk(). A
 * caller with its own chunks makes those two calls itself, in that order. finish() closes the last
 * chunk before it collects the results. DecodeLog separately counts errors in the decoder's text
 * and keeps its tail.
 */
#include "analysis/track_meter.h"

#include <algorithm>
#include <cstring>

#include "analysis/constants.h"
#include "media/ffmpeg.h"

namespace sonaro::analyze {

// The chunk and part sizes are computed from block_frames_, so that member must stay declared
// before them. A part is at least one block, however many channels share PART_BYTES.
TrackMeter::TrackMeter(int sample_rate, int channels, double flat_step, bool own_loudness)
    : channels_(channels),
      block_frames_(block_frames(sample_rate)),
      chunk_frames_(block_frames_ * CHUNK_BLOCKS),
      part_frames_(std::max<std::int64_t>(block_frames_, PART_BYTES / (static_cast<std::int64_t>(sizeof(float)) * channels))),
      stats_(sample_rate, channels, flat_step) {
    if (own_loudness) {
        loudness_.emplace(sample_rate, channels);
        peak_.emplace(sample_rate, channels);
    }
}

void TrackMeter::add_part(float* samples, std::int64_t frames) {
    // Must run before the meters: it changes the buffer in place, and the peak meter requires
    // finite samples.
    stats_.add_part(samples, frames);  // non-finite samples are 0 from here on
    if (loudness_) {
        loudness_->add(samples, frames);
        peak_->add(samples, frames);
    }
}

void TrackMeter::end_chunk(const float* chunk, std::int64_t frames) { stats_.end_chunk(chunk, frames); }

void TrackMeter::feed(const float* samples, std::int64_t frames) {
    const auto ch = static_cast<std::size_t>(channels_);
    while (frames > 0) {
        const std::int64_t n = std::min(frames, chunk_frames_ - filled_);
        // The chunk grows with what comes, never to what a header claims.
        if (const auto need = static_cast<std::size_t>(filled_ + n) * ch; capacity_ < need) {
            // Uninitialised: every float is written before it is read, and
            // zeroing a new chunk per track cost more than the copy.
            const std::size_t grown = std::min(static_cast<std::size_t>(chunk_frames_) * ch, std::max(need, 2 * capacity_));
            std::unique_ptr<float[]> bigger(new float[grown]);
            if (filled_ > 0) std::memcpy(bigger.get(), chunk_.get(), static_cast<std::size_t>(filled_) * ch * sizeof(float));
            chunk_ = std::move(bigger);
            capacity_ = grown;
        }
        std::memcpy(chunk_.get() + static_cast<std::size_t>(filled_) * ch, samples,
                    static_cast<std::size_t>(n) * ch * sizeof(float));
        filled_ += n;
        samples += static_cast<std::size_t>(n) * ch;
        frames -= n;
        // Whole blocks are measured a part at a time, while they are still
        // in the cache.
        if (const std::int64_t whole = filled_ - filled_ % block_frames_; whole - measured_ >= part_frames_) {
            // With blocks of 100 frames, parts of 250 and 370 frames filled, frames 0 to 299 are
            // measured and 70 wait.
            add_part(chunk_.get() + static_cast<std::size_t>(measured_) * ch, whole - measured_);
            measured_ = whole;
        }
        if (filled_ == chunk_frames_) flush();
    }
}

void TrackMeter::flush() {
    if (filled_ == 0) return;
    const auto ch = static_cast<std::size_t>(channels_);
    if (filled_ > measured_) add_part(chunk_.get() + static_cast<std::size_t>(measured_) * ch, filled_ - measured_);
    end_chunk(chunk_.get(), filled_);
    // The buffer and its capacity stay for the next chunk; a second flush finds nothing to do.
    filled_ = measured_ = 0;
}

TrackStats TrackMeter::finish() {
    flush();
    TrackStats out;
    stats_.finish(out);
    if (loudness_) {
        out.lufs = lufs_field(loudness_->integrated());
        out.true_peak = true_peak_field(peak_->finish());
    }
    return out;
}

void DecodeLog::feed(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    pending_ += bytes;
    // Either break ends a line; with neither, both searches give -1. For "ab\ncd" the result is 2:
    // three bytes are taken and "cd" waits.
    const qsizetype end = std::max(pending_.lastIndexOf('\n'), pending_.lastIndexOf('\r'));
    if (end >= 0) {
        take(pending_.left(end + 1));
        pending_.remove(0, end + 1);
    }
    // A line without end is taken in pieces.
    if (pending_.size() > ffmpeg::MAX_ERROR_BYTES) {
        take(pending_);
        pending_.clear();
    }
}

void DecodeLog::finish() {
    take(pending_);
    pending_.clear();
}

void DecodeLog::take(const QByteArray& text) {
    if (text.isEmpty()) return;
    errors_ += count_decode_errors(split_lines(text));
    ffmpeg::keep_tail(tail_, text);
}

}  // namespace sonaro::analyze
