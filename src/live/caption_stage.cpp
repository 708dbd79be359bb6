/*
 * Adapts the caption injector to the session's reader-stage interface. The factory copies the
 * plan's cues into the injector's cue type and builds a schedule at the plan's frame rate. The
 * stage passes every read, and the final flush, to that injector.
 */
#include "live/stages.h"

#include "live_captions/cea608.h"
#include "live_captions/injector.h"

namespace quorvel::live {

namespace {

class CaptionStage final : public StreamStage {
 public:
  explicit CaptionStage(live_captions::BuiltSchedule schedule) : injector_(std::move(schedule)) {}
  void process(std::span<const std::uint8_t> read, std::vector<std::uint8_t>& out) override { injector_.feed(read, out); }
  void finish(std::vector<std::uint8_t>& out) override { injector_.finish(out); }

 private:
  live_captions::CaptionInjector injector_;
};

}  // namespace

CaptionStageFactory caption_stage_factory() {
  // Each call of the returned function builds a new stage with its own injector, so no two
  // sessions share injector state.
  return [](const LiveCaptions& captions) -> std::unique_ptr<StreamStage> {
    std::vector<live_captions::CaptionCue> cues;
    cues.reserve(captions.cues.size());
    for (const auto& c : captions.cues) cues.push_back({c.start, c.end, c.text});
    return std::make_unique<CaptionStage>(live_captions::build_caption_schedule(captions.fps, cues));
  };
}

}  // namespace quorvel::live
