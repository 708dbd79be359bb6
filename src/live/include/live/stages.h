// The stages that other modules give a session: caption injection on the reader thread.
#pragma once

#include "live/session.h"

namespace quorvel::live {

// The caption injector as a reader stage; empty when this build has no caption module.
CaptionStageFactory caption_stage_factory();

}  // namespace quorvel::live
